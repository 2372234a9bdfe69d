// The listening socket: family choice (dual-stack for a wildcard address),
// address reuse, bind and listen, and the listen backlog.
#pragma once

#include <string>
#include <string_view>

#include "listener/listen_address.h"

namespace dirserve::listener {

struct ListeningSocket {
  int fd = -1;        // blocking, close-on-exec
  std::string error;  // when fd < 0, e.g. "listen tcp :8000: bind: address already in use"
};

ListeningSocket OpenListeningSocket(const ListenAddress& address, int backlog);

// The backlog from the contents of the somaxconn file: its first number, capped
// at 65535; 128 when it does not start with a number or holds 0.
int ParseListenBacklog(std::string_view contents);

}  // namespace dirserve::listener
