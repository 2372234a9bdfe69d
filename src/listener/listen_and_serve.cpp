// Placeholder until the listener lands.
#include "listener/listen_and_serve.h"

namespace dirserve::listener {

int ReadListenBacklog(const char* /*path*/) { return 128; }

std::string ListenAndServe(std::string_view /*address*/, int /*backlog*/,
                           const ConnectionCallback& /*on_connection*/) {
  return "listen tcp: not implemented";
}

}  // namespace dirserve::listener
