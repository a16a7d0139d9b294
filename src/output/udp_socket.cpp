#include "output/udp_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace cvpos {

std::shared_ptr<UdpSocket> UdpSocket::Create() {
  auto s = std::make_shared<UdpSocket>();
  s->fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  return s;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::SendTo(const std::string&, int, const std::string&) { return false; }

}  // namespace cvpos
