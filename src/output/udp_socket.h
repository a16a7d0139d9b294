#pragma once
// The telegram socket: one IPv4 UDP socket, never bound or connected. Every datagram of the run
// leaves from the one local port the system assigns at the first send.
//
// A host name is resolved afresh for every send. A resolver that answers slowly (an unreachable
// name server waits seconds) must not freeze the window, so names are resolved on a helper
// thread: Send waits a short while for the answer and otherwise leaves the datagram to the
// helper, which sends it as soon as the name is known, provided it is still fresh. Dotted
// addresses need no resolver and are sent at once on the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace cvpos {

class UdpSocket {
 public:
  // Turns a host name into an IPv4 address (network byte order); nothing when it cannot.
  using Resolver = std::function<std::optional<uint32_t>(const std::string& host)>;

  struct Timings {
    // How long a send waits for the resolver before leaving the datagram to it.
    std::chrono::milliseconds wait{50};
    // A datagram whose name is resolved later than this after the send began is dropped: by
    // then the next telegram carries fresher values.
    std::chrono::milliseconds freshFor{1000};
  };

  // What one call of Send knows: each outcome is true for a datagram handed to the network,
  // false for one that was lost.
  struct Report {
    // The outcome of the previous call's datagram when that call could not yet tell it; a
    // datagram still waiting for its name at this point is given up and counts as lost.
    std::optional<bool> earlier;
    // This call's own outcome; empty while its name is still being resolved.
    std::optional<bool> now;
    // Why the newest datagram known to be lost was lost ("the host x cannot be resolved",
    // "Network is unreachable"); empty when none was.
    std::string why = {};
  };

  static std::shared_ptr<UdpSocket> Create();
  // With another resolver and timings (tests).
  static std::shared_ptr<UdpSocket> Create(Resolver resolver, Timings timings);
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Sends bytes (possibly none) as one datagram to host:port; false when the send failed.
  // Resolves a host name on the calling thread, however long that takes.
  bool SendTo(const std::string& host, int port, const std::string& bytes);

  // Sends bytes as one datagram to host:port without holding the caller for more than
  // Timings::wait. At most one name is being resolved at any time: while the resolver is still
  // busy with an earlier name, a datagram for another name is lost at once.
  Report Send(const std::string& host, int port, const std::string& bytes);

  // The local port the datagrams leave from; 0 before the first send.
  int LocalPort() const;
  // False while the system refuses a socket (for instance out of descriptors); each send tries
  // again to make one, and fails while it cannot.
  bool IsOpen() const;

  // The system's resolver: the first IPv4 address of the name, as getaddrinfo gives it.
  static std::optional<uint32_t> ResolveIPv4(const std::string& host);
  // A strict dotted IPv4 address ("127.0.0.1"), which needs no resolver.
  static std::optional<uint32_t> ParseDottedAddress(const std::string& host);

 private:
  struct Link;
  void StartResolverThread();

  std::shared_ptr<Link> link_;
  std::thread resolver_;
};

}  // namespace cvpos
