#pragma once
// What the operator reads about the telegram link. A destination that cannot be reached fails
// every send (five a second at rate 5): the first failure is told with its reason, the ones
// after it are only counted, and the first send that works again is told with that count.

#include <optional>
#include <string>

#include "output/udp_socket.h"

namespace cvpos {

class UdpLinkNotice {
 public:
  // The line to print for this send's report, or nothing: "Cannot send data UDP: <reason>" at
  // the first loss of a run of losses, "UDP sends work again; <n> datagrams could not be sent"
  // at the first datagram handed to the network after them.
  std::optional<std::string> Take(const UdpSocket::Report& report);
  // Datagrams lost in the current run of losses.
  long failing() const { return failing_; }

 private:
  long failing_ = 0;
};

}  // namespace cvpos
