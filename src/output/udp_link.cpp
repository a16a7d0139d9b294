/*
 * Turns send outcomes into lines for the operator, keeping only the length of the current run of
 * losses between calls.
 */
#include "output/udp_link.h"

namespace cvpos {

std::optional<std::string> UdpLinkNotice::Take(const UdpSocket::Report& report) {
  // The later outcome's line wins: a first loss followed by a success gives only "1 datagram could
  // not be sent".
  std::optional<std::string> line;
  // In sending order: the earlier datagram's late outcome, then this one's.
  for (const std::optional<bool>& outcome : {report.earlier, report.now}) {
    if (!outcome) continue;
    if (!*outcome) {
      if (failing_++ == 0) {
        line = "Cannot send data UDP" + (report.why.empty() ? "" : ": " + report.why);
      }
    } else if (failing_ > 0) {
      line = "UDP sends work again; " + std::to_string(failing_) +
             (failing_ == 1 ? " datagram" : " datagrams") + " could not be sent";
      failing_ = 0;
    }
  }
  return line;
}

}  // namespace cvpos
