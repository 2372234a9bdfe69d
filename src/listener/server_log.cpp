// Placeholder until the ServerLog lands.
#include "listener/server_log.h"

#include <unistd.h>

namespace dirserve::listener {

void ServerLogWrite(std::string_view message) {
  std::string line(message);
  if (line.empty() || line.back() != '\n') {
    line.push_back('\n');
  }
  (void)!::write(2, line.data(), line.size());
}

}  // namespace dirserve::listener
