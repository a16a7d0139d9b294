/*
 * Packs one measurement into the bytes of an OSC bundle, using liblo for the encoding and the
 * averages and quality that the JSON output also uses. Messages common to all modes come first,
 * then those of the marker or tracking mode. The first failure stops further messages and yields
 * an empty string, so a receiver does not get half a frame.
 */
#include "output/osc_encoder.h"

#include <cmath>
#include <vector>

#include <lo/lo.h>

#include "output/measurement_json.h"

namespace cvpos {

namespace {

float Finite(double v) {
  return std::isfinite(v) ? static_cast<float>(v) : 0.0f;
}

// Frees the bundle and every message added to it.
struct BundleOwner {
  lo_bundle b = nullptr;
  // Runs on each return path. Messages already added belong to the bundle and must not be freed
  // separately.
  ~BundleOwner() {
    if (b) lo_bundle_free_recursive(b);
  }
};

}  // namespace

std::string OscBundle(const Measurement& m, const std::string& prefix, const std::string& camera,
                      std::chrono::steady_clock::time_point now) {
  BundleOwner own;
  own.b = lo_bundle_new(LO_TT_IMMEDIATE);
  if (!own.b) return "";
  const std::string base = "/" + prefix + "/" + camera + "/";
  // liblo keeps the path pointers until the bundle is serialised.
  std::vector<std::string> paths;
  // The reserve keeps the vector from reallocating, which would move short strings and leave liblo
  // with dangling pointers. Marker mode adds the most paths, 6; raise the 8 before adding more
  // than two further messages there.
  paths.reserve(8);
  auto add = [&](const std::string& leaf, auto&& fill) {
    lo_message msg = lo_message_new();
    if (!msg) return false;
    fill(msg);
    paths.push_back(base + leaf);
    // Until this call succeeds the message is not the bundle's, so a failure has to free it here.
    if (lo_bundle_add_message(own.b, paths.back().c_str(), msg) != 0) {
      lo_message_free(msg);
      return false;
    }
    return true;
  };
  bool ok = add("mode", [&](lo_message msg) { lo_message_add_string(msg, ModeName(m.mode)); });
  ok = ok && add("frame", [&](lo_message msg) {
         // Without a frame, the time is sent as 0 and the latency as -1, which keeps the argument
         // types the same in every bundle.
         const auto ns = m.frame > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           m.capturedWall.time_since_epoch())
                                           .count()
                                     : 0;
         lo_message_add_int64(msg, m.frame);
         lo_message_add_int64(msg, ns);
         lo_message_add_float(msg, Finite(LatencyMs(m, now).value_or(-1.0)));
       });
  ok = ok && add("quality",
                 [&](lo_message msg) { lo_message_add_float(msg, Finite(MeasurementQuality(m))); });
  if (m.mode == Mode::Marker && m.marker) {
    const MarkerReading& r = *m.marker;
    ok = ok && add("marker/xyz", [&](lo_message msg) {
           lo_message_add_float(msg, Finite(r.x));
           lo_message_add_float(msg, Finite(r.y));
           lo_message_add_float(msg, Finite(r.z));
         });
    ok = ok && add("marker/rpy", [&](lo_message msg) {
           lo_message_add_float(msg, Finite(r.roll));
           lo_message_add_float(msg, Finite(r.pitch));
           lo_message_add_float(msg, Finite(r.yaw));
         });
    ok = ok && add("marker/seen", [&](lo_message msg) { lo_message_add_int32(msg, r.seen); });
  }
  if (m.mode == Mode::Tracking) {
    const TrackingOffsets o = AveragedOffsets(m);
    ok = ok && add("tracking/xyz", [&](lo_message msg) {
           lo_message_add_float(msg, Finite(o.dx));
           lo_message_add_float(msg, Finite(o.dy));
           lo_message_add_float(msg, Finite(o.dz));
         });
    ok = ok &&
         add("tracking/healthy", [&](lo_message msg) { lo_message_add_int32(msg, o.healthy); });
  }
  if (!ok) return "";
  size_t size = lo_bundle_length(own.b);
  std::string bytes(size, '\0');
  // The call stores the byte count in size, and the string is then cut to it.
  if (!lo_bundle_serialise(own.b, bytes.data(), &size)) return "";
  bytes.resize(size);
  return bytes;
}

}  // namespace cvpos
