// The telegram sender's cost on the GUI thread. "bare" is the same system work done directly:
// snprintf for the telegram text, sendto (with getaddrinfo for a name) for the datagram. The
// "hold" rows give, in real time, how long one SendData run holds the event loop.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "util/process_printer.h"
#include "measurement/measurement.h"
#include "null_services.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "ratio.h"

namespace {

using cvpos::bench::NoTimers;

using namespace cvpos;

// A bound socket that drains what it receives, so the sends never meet a full buffer.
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
  }
  ~Sink() { ::close(fd); }
  void Drain() {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }
  int fd;
  int port;
};

struct MarkerApp {
  MarkerApp(const std::string& host, int port) {
    printer.printSink = [](const std::string&) {};
    app.UseSocket(UdpSocket::Create());
    app.SetDestination(host, port);
    MarkerReading r;
    r.x = 1.234;
    r.y = -20.5;
    r.z = 85;
    r.roll = 178.4;
    r.pitch = -2.5;
    r.yaw = 10;
    r.seen = true;
    measurement.mode = Mode::Marker;
    measurement.marker = r;
  }
  NoTimers timers;
  ProcessPrinter printer;
  Measurement measurement;
  TelegramSender app{timers, printer, [this]() -> const Measurement& { return measurement; }};
};

std::string BareTelegram() {
  char buf[128];
  std::snprintf(buf, sizeof buf, "$ARUCOX%.2fY%.2fZ%.2fRO%.2fPI%.2fYA%.2fE0#", 1.234, -20.5, 85.0,
                178.4, -2.5, 10.0);
  return buf;
}

void BareSend(int fd, const char* host, int port, const std::string& bytes) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &to.sin_addr) != 1) {
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return;
    to.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

const char* kHosts[] = {"127.0.0.1", "localhost", "no-such-host.invalid"};

void FormatBare(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BareTelegram());
}

void FormatOurs(benchmark::State& state) {
  MarkerApp m("127.0.0.1", 9);
  for (auto _ : state) benchmark::DoNotOptimize(TelegramFor(m.measurement));
}

void SendBare(benchmark::State& state) {
  Sink sink;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  for (auto _ : state) {
    BareSend(fd, kHosts[state.range(0)], sink.port, BareTelegram());
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
  ::close(fd);
}

void SendOurs(benchmark::State& state) {
  Sink sink;
  MarkerApp m(kHosts[state.range(0)], sink.port);
  for (auto _ : state) {
    m.app.SendData();
    state.PauseTiming();
    sink.Drain();
    state.ResumeTiming();
  }
}

// Argument: 0 dotted address, 1 "localhost" (from /etc/hosts), 2 a name no resolver knows.
BENCHMARK(FormatBare)->Name("telegram_text/bare/0");
BENCHMARK(FormatOurs)->Name("telegram_text/ours/0");
BENCHMARK(SendBare)->Name("send/bare")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(SendOurs)->Name("send/ours")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(SendOurs)
    ->Name("send_hold_realtime")
    ->DenseRange(0, 2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
