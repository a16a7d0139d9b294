// The outputs other programs speak, per measurement. "bare" is the work itself, done directly
// on the caller's thread: serialising (JSON text, OSC bundle, MAVLink frames) and one sendto
// per datagram. "ours" hands the measurement to the output's worker and waits for it at the
// receiver, so it holds the hand-over between threads as well. Both count the CPU time of
// every thread of the process, the worker's included; the ratio is ours to bare. "offer" is
// what the caller (the GUI thread) pays per measurement.
// The "latency" rows give, in real time, how long a measurement takes from the hand-over to
// a receiver on 127.0.0.1: through the worker, and serialised and sent directly.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "output/mavlink.h"
#include "output/measurement_json.h"
#include "output/osc_encoder.h"
#include "output/output_channels.h"
#include "ratio.h"

namespace {

using namespace cvpos;

class Quiet : public Printer {
 public:
  void Print(const std::string&) const override {}
};

// A bound socket on 127.0.0.1: Drain empties it, Wait blocks for the next datagram.
struct Sink {
  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    to = a;
  }
  ~Sink() { ::close(fd); }
  void Drain() {
    char buf[2048];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }
  bool Wait() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    char buf[2048];
    return ::recv(fd, buf, sizeof buf, 0) >= 0;
  }
  int fd;
  int port;
  sockaddr_in to;
};

Measurement Marker() {
  MarkerReading r;
  r.x = 1.234;
  r.y = -20.5;
  r.z = 85.0;
  r.roll = 178.4;
  r.pitch = -2.5;
  r.yaw = 10.0;
  r.seen = true;
  r.reprojectionError = 0.3;
  Measurement m;
  m.mode = Mode::Marker;
  m.marker = r;
  m.frame = 1;
  m.captured = std::chrono::steady_clock::now();
  m.capturedWall = std::chrono::system_clock::now();
  return m;
}

const char* const kKinds[] = {"json", "osc", "mavlink"};

// The datagrams of one measurement, made as the output makes them.
std::vector<std::string> Serialise(int kind, const Measurement& m, const OutputConfig& c) {
  const auto now = std::chrono::steady_clock::now();
  if (kind == 0) return {MeasurementJson(m, "cam1", now)};
  if (kind == 1) return {OscBundle(m, c.prefix, "cam1", now)};
  auto v = mavlink::MarkerForMavlink(m, c);
  return {mavlink::VisionPositionEstimate(v->vision, 0, {}),
          mavlink::LandingTarget(v->landing, 1, {})};
}

void SendAll(int fd, const sockaddr_in& to, const std::vector<std::string>& datagrams) {
  for (const std::string& d : datagrams) {
    ::sendto(fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
}

OutputConfig ConfigFor(int kind, int port) {
  OutputConfig c;
  c.kind = kind == 0 ? OutputKind::Json : kind == 1 ? OutputKind::Osc : OutputKind::Mavlink;
  c.host = "127.0.0.1";
  c.port = port;
  c.perMeasurement = true;
  return c;
}

std::unique_ptr<OutputWorker> WorkerFor(const OutputConfig& c, const Printer& printer) {
  OutputWorker::Options o{c.Label(), true, std::chrono::milliseconds(1000),
                          std::chrono::milliseconds(0)};
  return std::make_unique<OutputWorker>(MakeOutputChannel(c, "cam1"), o, printer);
}

void WaitSent(const OutputWorker& w, long count) {
  while (w.Status().sent < count) std::this_thread::yield();
}

void BM_Bare(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Sink sink;
  const OutputConfig c = ConfigFor(kind, sink.port);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const Measurement m = Marker();
  for (auto _ : state) {
    SendAll(fd, sink.to, Serialise(kind, m, c));
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
  ::close(fd);
}

void BM_Ours(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Sink sink;
  Quiet quiet;
  auto w = WorkerFor(ConfigFor(kind, sink.port), quiet);
  const Measurement m = Marker();
  long sent = 0;
  w->Offer(m);
  WaitSent(*w, ++sent);  // the channel is open
  sink.Drain();
  for (auto _ : state) {
    w->Offer(m);
    if (!sink.Wait()) state.SkipWithError("nothing arrived");
    WaitSent(*w, ++sent);
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
}

void BM_Offer(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Sink sink;
  Quiet quiet;
  auto w = WorkerFor(ConfigFor(kind, sink.port), quiet);
  const Measurement m = Marker();
  for (auto _ : state) w->Offer(m);
}

void BM_LatencyWorker(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Sink sink;
  Quiet quiet;
  auto w = WorkerFor(ConfigFor(kind, sink.port), quiet);
  const Measurement m = Marker();
  for (auto _ : state) {
    w->Offer(m);
    if (!sink.Wait()) state.SkipWithError("nothing arrived");
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
}

void BM_LatencyDirect(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Sink sink;
  const OutputConfig c = ConfigFor(kind, sink.port);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const Measurement m = Marker();
  for (auto _ : state) {
    SendAll(fd, sink.to, Serialise(kind, m, c));
    if (!sink.Wait()) state.SkipWithError("nothing arrived");
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
  ::close(fd);
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < 3; ++k) b->Arg(k);
}

}  // namespace

// Argument 0 json, 1 osc, 2 mavlink.
BENCHMARK(BM_Bare)->Name("output_kind/bare")->Apply(Kinds)->MeasureProcessCPUTime();
BENCHMARK(BM_Ours)->Name("output_kind/ours")->Apply(Kinds)->MeasureProcessCPUTime();
BENCHMARK(BM_Offer)->Name("output_offer")->Apply(Kinds);
BENCHMARK(BM_LatencyWorker)->Name("output_latency/worker")->Apply(Kinds)->UseRealTime();
BENCHMARK(BM_LatencyDirect)->Name("output_latency/direct")->Apply(Kinds)->UseRealTime();

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
