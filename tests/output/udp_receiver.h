/*
 * Binds a loopback UDP socket to a port the system picks, publishes it in port, and hands back
 * datagrams one at a time.
 */
#pragma once
// A UDP socket bound on 127.0.0.1 that stands in for the program receiving the telegrams.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace cvpos::testing {

class UdpReceiver {
 public:
  struct Datagram {
    std::string bytes;
    int fromPort;
  };

  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so bind picks a free port and getsockname reads back which one.
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot bind a receiver on 127.0.0.1");
    }
    port = ntohs(a.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // The next datagram, or nothing within timeoutMs.
  std::optional<Datagram> Next(int timeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than any UDP payload, so no datagram is cut short.
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    // An empty datagram (n == 0) comes back as a Datagram with empty bytes, distinct from nullopt.
    return Datagram{std::string(buf, static_cast<size_t>(n)), ntohs(from.sin_port)};
  }

  int port = 0;

 private:
  int fd_ = -1;
};

}  // namespace cvpos::testing
