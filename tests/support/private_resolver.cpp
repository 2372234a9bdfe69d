// The private resolver: namespaces, bind-mounted resolver files and a minimal
// DNS responder that answers NXDOMAIN to every question.
#include "support/private_resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace dirserve::testing {
namespace {

// The child's exit code for "no isolation possible here", which the parent turns into an absent
// result; other failures give a result with an error text.
constexpr int kCannotIsolate = 77;

// Counted on the responder thread and read on the body's thread. Only the child increments it, so
// each fork starts from zero.
std::atomic<int> answered{0};

bool WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush makes a refused write show in the return value. These short texts go out in one
  // write, which uid_map and gid_map require.
  return static_cast<bool>(out.flush());
}

// Root in a fresh user namespace when the process is not privileged itself.
bool EnterNamespaces() {
  const int wanted = CLONE_NEWNS | CLONE_NEWNET;
  if (::unshare(wanted) == 0) {
    return true;
  }
  // Read before entering the user namespace: until the maps are written, getuid and getgid there
  // return the overflow id.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | wanted) != 0) {
    return false;
  }
  // The order matters: without privilege the kernel refuses gid_map until setgroups is denied. For
  // uid 1000 the map is "0 1000 1": root inside is 1000 outside, for one id.
  return WriteText("/proc/self/setgroups", "deny") &&
         WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are fetched first so that the new ones are added to them; if that fails, the
  // second ioctl is skipped.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// The reply to `query`: its id and first question, the response bit, recursion available,
// NXDOMAIN. Empty when the query is too short to answer.
std::string NoSuchName(std::string_view query) {
  constexpr std::size_t kHeader = 12;
  if (query.size() < kHeader) {
    return {};
  }
  std::size_t end = kHeader;
  while (end < query.size() && query[end] != 0) {
    // Steps over a length byte and its label. For "a.b" the bytes from offset 12 are 1 a 1 b 0, so
    // end goes 12, 14, 16, and the addition below makes it 21. A length that runs past the query
    // leaves has_question false.
    end += 1 + static_cast<unsigned char>(query[end]);
  }
  end += 1 + 4;  // the root label, type and class
  const bool has_question = end <= query.size();
  std::string reply(query.substr(0, kHeader));
  // 0x79 keeps the opcode and recursion desired and clears the authoritative and truncated bits:
  // 0x01 becomes 0x81.
  reply[2] = static_cast<char>(0x80 | (query[2] & 0x79));  // response; opcode and RD kept
  reply[3] = static_cast<char>(0x80 | 3);                  // recursion available; NXDOMAIN
  reply[4] = 0;
  reply[5] = has_question ? 1 : 0;
  // Zeroes the answer, authority and additional counts, since nothing after the question is
  // copied, not even an additional record the query carried.
  std::memset(reply.data() + 6, 0, 6);
  if (has_question) {
    reply.append(query.substr(kHeader, end - kHeader));
  }
  return reply;
}

void AnswerTcp(int connection) {
  // Connections are served one at a time on the thread that also answers UDP, so an idle client
  // may hold it for two seconds before recv fails.
  timeval wait{2, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Holds the two-byte prefix and the longest message it can announce, 65535 bytes. An incomplete
  // message therefore leaves room for at least one more byte, and recv is not called with size
  // zero.
  char buffer[65536 + 2];
  std::size_t have = 0;
  while (true) {
    const ssize_t n = ::recv(connection, buffer + have, sizeof buffer - have, 0);
    if (n <= 0) {
      return;
    }
    have += static_cast<std::size_t>(n);
    // One recv may bring several messages or part of one: complete ones are answered in turn, and
    // the rest waits for more bytes.
    while (have >= 2) {
      const std::size_t length =
          (static_cast<unsigned char>(buffer[0]) << 8) | static_cast<unsigned char>(buffer[1]);
      if (have < 2 + length) {
        break;
      }
      const std::string reply = NoSuchName({buffer + 2, length});
      const unsigned char prefix[2] = {static_cast<unsigned char>(reply.size() >> 8),
                                       static_cast<unsigned char>(reply.size() & 0xff)};
      ::send(connection, prefix, 2, MSG_NOSIGNAL);
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ++answered;
      // Moves what follows the answered message to the front, where the next length prefix is
      // expected.
      std::memmove(buffer, buffer + 2 + length, have - 2 - length);
      have -= 2 + length;
    }
  }
}

// Serves until the child process exits.
void Respond(int udp, int tcp) {
  pollfd watched[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
  while (::poll(watched, 2, -1) >= 0) {
    if (watched[0].revents & POLLIN) {
      char query[4096];
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t n =
          ::recvfrom(udp, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      const std::string reply = n > 0 ? NoSuchName({query, static_cast<std::size_t>(n)}) : "";
      if (!reply.empty()) {
        ::sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 from_length);
        ++answered;
      }
    }
    if (watched[1].revents & POLLIN) {
      const int connection = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        AnswerTcp(connection);
        ::close(connection);
      }
    }
  }
}

// The responder's sockets on 127.0.0.1:53; false when either cannot be bound.
bool OpenResponder(int& udp, int& tcp) {
  // Port 53 needs the privilege gained by the namespaces, and the new network namespace has no
  // other resolver holding it. Sockets are left open on failure because the caller then exits.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return udp >= 0 && tcp >= 0 && ::bind(udp, raw, sizeof address) == 0 &&
         ::bind(tcp, raw, sizeof address) == 0 && ::listen(tcp, 8) == 0;
}

// In the child: isolate, replace the resolver files, start the responder, run the body.
[[noreturn]] void RunIsolated(const std::string& files, const std::function<std::string()>& body,
                              int report) {
  // The mounts are made private before anything is bind-mounted, so that the replaced files do not
  // propagate to the rest of the system.
  if (!EnterNamespaces() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !LoopbackUp()) {
    ::_exit(kCannotIsolate);
  }
  for (const char* name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
    const std::string target = std::string("/etc/") + name;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) {
      continue;  // glibc's defaults without the file: files, then DNS
    }
    // A bind mount needs an existing target and covers it without changing the file underneath.
    if (::mount((files + "/" + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kCannotIsolate);
    }
  }
  int udp = -1;
  int tcp = -1;
  if (!OpenResponder(udp, tcp)) {
    ::_exit(kCannotIsolate);
  }
  // Started only now because a process with several threads cannot enter a new user namespace. The
  // sockets are already bound, so a query sent before the first poll waits in the queue.
  std::thread(Respond, udp, tcp).detach();
  const std::string result = body();
  // The count goes on the first line and the result after it, so the result may contain newlines
  // itself.
  const std::string message = std::to_string(answered.load()) + "\n" + result;
  // A result larger than the pipe holds blocks here until the parent reads. Leaving through _exit
  // skips the exit handlers inherited from the test process.
  const bool sent =
      ::write(report, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  ::_exit(sent ? 0 : 1);
}

}  // namespace

std::optional<PrivateLookup> RunWithPrivateResolver(const std::function<std::string()>& body,
                                                    std::chrono::milliseconds timeout) {
  char directory[] = "/tmp/dirserve-resolver-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    return std::nullopt;
  }
  const std::string files = directory;
  WriteText(files + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");
  WriteText(files + "/hosts", "127.0.0.1 localhost\n::1 localhost\n");
  WriteText(files + "/nsswitch.conf", "hosts: files dns\n");

  int pipe_ends[2];
  std::optional<PrivateLookup> outcome;
  if (::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      RunIsolated(files, body, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Runs until end of file, which comes when the child exits because the parent has closed its
    // own write end. After a failed fork the loop is skipped.
    for (bool open = child > 0; open;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{pipe_ends[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        ::kill(child, SIGKILL);
        break;
      }
      char chunk[4096];
      const ssize_t n = ::read(pipe_ends[0], chunk, sizeof chunk);
      open = n > 0;
      if (open) {
        message.append(chunk, static_cast<std::size_t>(n));
      }
    }
    ::close(pipe_ends[0]);
    int status = 0;
    const bool exited = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
    const std::size_t line_end = message.find('\n');
    // With "2\nabc" the result is "abc" and queries is 2. An exit with kCannotIsolate matches
    // neither branch and leaves the outcome absent.
    if (exited && WEXITSTATUS(status) == 0 && line_end != std::string::npos) {
      outcome = PrivateLookup{message.substr(line_end + 1), std::stoi(message.substr(0, line_end))};
    } else if (!exited || WEXITSTATUS(status) != kCannotIsolate) {
      outcome = PrivateLookup{"the isolated child failed or did not finish in time", 0};
    }
  }
  // Done after the child is reaped, when its bind mounts of these files are gone along with its
  // namespace.
  std::filesystem::remove_all(files);
  return outcome;
}

}  // namespace dirserve::testing
