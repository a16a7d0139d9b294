/*
 * Builds MAVLink 2 packets as byte strings and derives the values for two of them from a marker
 * measurement. Each message function lays out its payload in wire order, then Frame trims it and
 * adds header and checksum. The marker conversion changes axes through the configured maps, scales
 * to metres and gives nothing unless the marker is seen and its numbers are finite.
 */
#include "output/mavlink.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "pose/pose.h"

namespace cvpos::mavlink {

namespace {

constexpr uint8_t kMagic = 0xFD;
// HEARTBEAT: MAV_TYPE_ONBOARD_CONTROLLER, MAV_AUTOPILOT_INVALID, MAV_STATE_ACTIVE, version 3.
constexpr uint8_t kTypeOnboardController = 18;
constexpr uint8_t kAutopilotInvalid = 8;
constexpr uint8_t kStateActive = 4;
constexpr uint8_t kMavlinkVersion = 3;
constexpr uint8_t kFrameBodyFrd = 12;

// Low byte first, whatever the host's byte order: 0x0102 in two bytes becomes 02 01. Bits above
// the requested bytes are dropped.
void Put(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutFloat(std::string& s, float f) {
  // Copying the bits into an integer lets Put fix the byte order without an invalid pointer cast.
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  Put(s, u, 4);
}

}  // namespace

uint16_t CrcAccumulate(uint8_t b, uint16_t crc) {
  // tmp has to stay 8 bits wide: the bits shifted out of it must be lost for the checksum to match
  // the receiver's.
  uint8_t tmp = b ^ static_cast<uint8_t>(crc & 0xFF);
  tmp ^= static_cast<uint8_t>(tmp << 4);
  return static_cast<uint16_t>((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
}

uint16_t Crc(const std::string& bytes, uint16_t crc) {
  for (char c : bytes) crc = CrcAccumulate(static_cast<uint8_t>(c), crc);
  return crc;
}

std::string Frame(uint32_t msgid, uint8_t crcExtra, std::string payload, uint8_t seq, Ids ids) {
  // Trailing zeros are cut, but a payload keeps at least one byte.
  while (payload.size() > 1 && payload.back() == '\0') payload.pop_back();
  std::string f;
  f += static_cast<char>(kMagic);
  // Written after trimming, so it counts the bytes really sent. It is a single byte, which limits
  // a payload to 255.
  f += static_cast<char>(payload.size());
  f += '\0';  // incompatibility flags: not signed
  f += '\0';  // compatibility flags
  f += static_cast<char>(seq);
  f += static_cast<char>(ids.system);
  f += static_cast<char>(ids.component);
  Put(f, msgid, 3);
  f += payload;
  // The checksum leaves out the start byte. The extra byte is mixed in but not sent, so a receiver
  // with another definition of the message rejects the packet.
  uint16_t crc = Crc(f.substr(1));
  crc = CrcAccumulate(crcExtra, crc);
  Put(f, crc, 2);
  return f;
}

std::string Heartbeat(uint8_t seq, Ids ids) {
  // MAVLink puts wider fields first, hence the 4-byte custom_mode ahead of the single bytes. The
  // nonzero version at the end keeps all 9 bytes from being trimmed.
  std::string p;
  Put(p, 0, 4);  // custom_mode
  p += static_cast<char>(kTypeOnboardController);
  p += static_cast<char>(kAutopilotInvalid);
  p += '\0';  // base_mode
  p += static_cast<char>(kStateActive);
  p += static_cast<char>(kMavlinkVersion);
  return Frame(kHeartbeatId, kHeartbeatCrcExtra, p, seq, ids);
}

std::string VisionPositionEstimate(const VisionPosition& v, uint8_t seq, Ids ids) {
  std::string p;
  Put(p, v.usec, 8);
  for (float f : {v.x, v.y, v.z, v.roll, v.pitch, v.yaw}) PutFloat(p, f);
  // Extensions: covariance unknown (NaN first), reset_counter 0.
  PutFloat(p, std::numeric_limits<float>::quiet_NaN());
  // These 20 zero floats and the counter are trimmed again by Frame. The NaN ends in a nonzero
  // byte, so 8 + 24 + 4 = 36 bytes remain.
  for (int i = 1; i < 21; ++i) PutFloat(p, 0.0f);
  p += '\0';
  return Frame(kVisionPositionEstimateId, kVisionPositionEstimateCrcExtra, p, seq, ids);
}

std::string LandingTarget(const LandingTargetValues& v, uint8_t seq, Ids ids) {
  std::string p;
  Put(p, v.usec, 8);
  for (float f : {v.angleX, v.angleY, v.distance, v.sizeX, v.sizeY}) PutFloat(p, f);
  // This zero survives trimming because the nonzero frame byte follows it.
  p += '\0';  // target_num
  p += static_cast<char>(kFrameBodyFrd);
  // Extensions x, y, z, q[4], type, position_valid: unused (cut as trailing zeros).
  return Frame(kLandingTargetId, kLandingTargetCrcExtra, p, seq, ids);
}

cv::Matx33d AxisMatrix(const AxisMap& map) {
  cv::Matx33d m = cv::Matx33d::zeros();
  // Row i picks one input axis and its sign: axes 1, 0, 2 with signs 1, 1, -1 turn (x, y, z) into
  // (y, x, -z).
  for (int i = 0; i < 3; ++i) m(i, map.axis[i]) = map.sign[i];
  return m;
}

std::optional<MarkerInNed> MarkerForMavlink(const Measurement& m, const OutputConfig& config) {
  if (m.mode != Mode::Marker || !m.marker || !m.marker->seen || m.noPicture) return std::nullopt;
  const MarkerReading& r = *m.marker;
  for (double v : {r.x, r.y, r.z, r.roll, r.pitch, r.yaw, r.size}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const double k = config.metresPerUnit;
  const cv::Vec3d p(r.x, r.y, r.z);
  const cv::Matx33d M = AxisMatrix(config.ned);
  const cv::Matx33d B = AxisMatrix(config.body);
  // The camera's attitude A takes camera axes into the marker frame flipped (x, -y, -z).
  const cv::Matx33d A = RotationFromEulerAngles(
      r.roll / kDegreesPerRadian, r.pitch / kDegreesPerRadian, r.yaw / kDegreesPerRadian);
  const cv::Matx33d cameraInMarker = kMarkerFlip * A;
  // Read from right to left: body to camera, camera to marker, marker to NED. The transpose undoes
  // B only while the body map uses each axis once with signs of 1 or -1.
  const cv::Matx33d bodyInNed = M * cameraInMarker * B.t();
  const cv::Vec3d pNed = M * p * k;
  cv::Vec3d euler = EulerAngles(bodyInNed);
  // The marker's centre in camera coordinates gives its place in the picture.
  const cv::Vec3d t = -(cameraInMarker.t() * p) * k;
  const double distance = cv::norm(t);
  MarkerInNed out;
  uint64_t usec = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(m.capturedWall.time_since_epoch())
          .count());
  out.vision = {usec,
                static_cast<float>(pNed[0]),
                static_cast<float>(pNed[1]),
                static_cast<float>(pNed[2]),
                static_cast<float>(euler[0]),
                static_cast<float>(euler[1]),
                static_cast<float>(euler[2])};
  const double side = r.size * k;
  // The angle the side spans when seen face on: 0.2 m at 2 m gives 2 * atan2(0.1, 2), about 0.1
  // rad. Tilt is not considered.
  const float size =
      distance > 0.0 ? static_cast<float>(2.0 * std::atan2(side / 2.0, distance)) : 0.0f;
  // Angles are measured from the camera's z axis: t = (0.5, 0, 2) gives about 0.245 rad in x and 0
  // in y.
  out.landing = {usec,
                 static_cast<float>(std::atan2(t[0], t[2])),
                 static_cast<float>(std::atan2(t[1], t[2])),
                 static_cast<float>(distance),
                 size,
                 size};
  // Checked again because scaling or narrowing to float can turn finite input into infinity.
  for (float f : {out.vision.x, out.vision.y, out.vision.z, out.vision.roll, out.vision.pitch,
                  out.vision.yaw, out.landing.angleX, out.landing.angleY, out.landing.distance}) {
    if (!std::isfinite(f)) return std::nullopt;
  }
  return out;
}

}  // namespace cvpos::mavlink
