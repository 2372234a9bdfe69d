// Name lookups that cannot leave the machine: a body run in a child process
// with mount and network namespaces of its own, where the system's resolver
// files name a responder on 127.0.0.1 that answers every query "no such name".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace dirserve::testing {

struct PrivateLookup {
  std::string result;  // what the body returned
  int queries = 0;     // queries the responder answered, over UDP and TCP
};

// Runs `body` in a child whose network holds only its own loopback interface and whose
// /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf are replaced (by bind mounts seen by
// that child alone) with files naming the responder and giving localhost 127.0.0.1 and
// ::1. Absent when the namespaces cannot be made here (no privilege, no kernel support); a
// child that fails or does not finish within `timeout` gives a result saying so.
std::optional<PrivateLookup> RunWithPrivateResolver(
    const std::function<std::string()>& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace dirserve::testing
