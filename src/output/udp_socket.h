#pragma once
// The telegram socket: one IPv4 UDP socket, never bound or connected.

#include <memory>
#include <string>

namespace cvpos {

class UdpSocket {
 public:
  static std::shared_ptr<UdpSocket> Create();
  ~UdpSocket();
  // Sends bytes (possibly none) as one datagram to host:port; false when the send failed.
  bool SendTo(const std::string& host, int port, const std::string& bytes);

 private:
  int fd_ = -1;
};

}  // namespace cvpos
