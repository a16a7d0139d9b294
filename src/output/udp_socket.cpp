#include "output/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace cvpos {

namespace {

using Clock = std::chrono::steady_clock;

bool PortInRange(int port) {
  return port >= 0 && port <= 65535;
}

}  // namespace

// Everything the resolver thread touches, kept alive by whichever of the socket and the thread
// lives longer (a resolver stuck in a dead name server outlives the socket).
struct UdpSocket::Link {
  enum class Stage { kIdle, kQueued, kResolving, kDone };

  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  Resolver resolve;
  Timings timings;
  bool stop = false;

  // The one datagram in the resolver's hands.
  Stage stage = Stage::kIdle;
  std::string host;
  int port = 0;
  std::string bytes;
  Clock::time_point sendBy;
  bool givenUp = false;
  bool sent = false;
  // The last Send returned before this datagram's outcome was known; the next Send reports it.
  bool outcomeOwed = false;
  // Why the resolver's datagram was lost.
  std::string why;

  ~Link() {
    if (fd >= 0) ::close(fd);
  }

  // Called with m held. The socket is made again when making it failed before (for instance
  // when the process was out of descriptors): no datagram has left yet, so the one-port rule
  // still holds.
  bool SendDatagram(uint32_t address, int to_port, const std::string& data,
                    std::string* failure = nullptr) {
    auto fail = [failure](std::string text) {
      if (failure) *failure = std::move(text);
      return false;
    };
    if (!PortInRange(to_port)) return fail("port " + std::to_string(to_port) + " is out of range");
    if (fd < 0) fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return fail(std::string("no socket (") + std::strerror(errno) + ")");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(to_port));
    to.sin_addr.s_addr = address;
    for (;;) {
      ssize_t n =
          ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (n >= 0) {
        return static_cast<size_t>(n) == data.size() || fail("the datagram was cut short");
      }
      if (errno != EINTR) return fail(std::strerror(errno));
    }
  }

  void ResolverLoop() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [this] { return stop || stage == Stage::kQueued; });
      if (stop) return;
      stage = Stage::kResolving;
      std::string name = host;
      lock.unlock();
      std::optional<uint32_t> address;
      try {
        address = resolve(name);
      } catch (...) {
        address.reset();  // a resolver that throws has not resolved the name
      }
      lock.lock();
      // Sending under the lock means a datagram the caller has given up never leaves.
      why.clear();
      if (!address) {
        why = "the host " + name + " cannot be resolved";
      } else if (givenUp || Clock::now() > sendBy) {
        why = "the host " + name + " was resolved too late";
      }
      sent = why.empty() && SendDatagram(*address, port, bytes, &why);
      stage = Stage::kDone;
      cv.notify_all();
    }
  }
};

std::shared_ptr<UdpSocket> UdpSocket::Create() {
  return std::make_shared<UdpSocket>();
}

std::shared_ptr<UdpSocket> UdpSocket::Create(Resolver resolver, Timings timings) {
  auto s = std::make_shared<UdpSocket>();
  s->link_->resolve = std::move(resolver);
  s->link_->timings = timings;
  return s;
}

UdpSocket::UdpSocket() : link_(std::make_shared<Link>()) {
  link_->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  link_->resolve = &UdpSocket::ResolveIPv4;
}

UdpSocket::~UdpSocket() {
  bool stuck;
  {
    std::lock_guard<std::mutex> lock(link_->m);
    link_->stop = true;
    stuck = link_->stage == Link::Stage::kResolving;
    link_->cv.notify_all();
  }
  if (!resolver_.joinable()) return;
  // A resolver call cannot be interrupted; the thread ends by itself once it returns.
  if (stuck) {
    resolver_.detach();
  } else {
    resolver_.join();
  }
}

void UdpSocket::StartResolverThread() {
  if (resolver_.joinable()) return;
  std::shared_ptr<Link> link = link_;
  resolver_ = std::thread([link] { link->ResolverLoop(); });
}

bool UdpSocket::SendTo(const std::string& host, int port, const std::string& bytes) {
  std::optional<uint32_t> address = ParseDottedAddress(host);
  if (!address) {
    Resolver resolve;
    {
      std::lock_guard<std::mutex> lock(link_->m);
      resolve = link_->resolve;
    }
    if (resolve) address = resolve(host);
  }
  if (!address) return false;
  std::lock_guard<std::mutex> lock(link_->m);
  return link_->SendDatagram(*address, port, bytes);
}

UdpSocket::Report UdpSocket::Send(const std::string& host, int port, const std::string& bytes) {
  Link& l = *link_;
  Report report;
  std::unique_lock<std::mutex> lock(l.m);
  if (l.outcomeOwed) {
    l.outcomeOwed = false;
    if (l.stage == Link::Stage::kDone) {
      report.earlier = l.sent;
      if (!l.sent) report.why = l.why;
    } else {
      l.givenUp = true;
      report.earlier = false;
      report.why = "the host " + l.host + " was not resolved in time";
    }
  }
  if (!PortInRange(port)) {
    report.now = false;
    report.why = "port " + std::to_string(port) + " is out of range";
    return report;
  }
  if (std::optional<uint32_t> address = ParseDottedAddress(host)) {
    std::string why;
    report.now = l.SendDatagram(*address, port, bytes, &why);
    if (!*report.now) report.why = why;
    return report;
  }
  if (l.stage == Link::Stage::kQueued || l.stage == Link::Stage::kResolving) {
    // Still waiting for an earlier name: queueing another would let sends pile up.
    report.now = false;
    report.why = "the host " + l.host + " is still being resolved";
    return report;
  }
  l.stage = Link::Stage::kQueued;
  l.host = host;
  l.port = port;
  l.bytes = bytes;
  l.sendBy = Clock::now() + l.timings.freshFor;
  l.givenUp = false;
  l.sent = false;
  StartResolverThread();
  l.cv.notify_all();
  if (l.cv.wait_for(lock, l.timings.wait, [&l] { return l.stage == Link::Stage::kDone; })) {
    report.now = l.sent;
    if (!l.sent) report.why = l.why;
  } else {
    l.outcomeOwed = true;
  }
  return report;
}

int UdpSocket::LocalPort() const {
  std::lock_guard<std::mutex> lock(link_->m);
  if (link_->fd < 0) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(link_->fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

bool UdpSocket::IsOpen() const {
  std::lock_guard<std::mutex> lock(link_->m);
  return link_->fd >= 0;
}

std::optional<uint32_t> UdpSocket::ResolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<uint32_t> address;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  return address;
}

std::optional<uint32_t> UdpSocket::ParseDottedAddress(const std::string& host) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

}  // namespace cvpos
