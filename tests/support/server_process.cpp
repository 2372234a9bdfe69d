// Running the built binary from tests.
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/raw_client.h"

namespace dirserve::testing {
namespace {

// Starts the built binary as a child process, with its output sent to temporary files, and follows
// it by pid until it is reaped. RunDirserve waits for one run to finish, while StartServing picks
// a port, starts a server on it and probes until it accepts. Both go through ServerProcess, whose
// pid and reaped flag decide whether the child may still be waited for or killed.
std::string TempPath(const char* tag) {
  char tmpl[] = "/tmp/dirserve-test-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd >= 0) {
    ::close(fd);
  }
  // The empty file made by mkstemp stays behind to reserve the unique name; the destructor of
  // ServerProcess removes both it and the suffixed file.
  return std::string(tmpl) + "." + tag;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Spawn(const std::vector<std::string>& args, const RunOptions& options,
            const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> command;
  std::string file = kDirserveBinary;
  if (options.as_nobody && ::geteuid() == 0) {
    // setpriv replaces itself with the server, so the pid from fork is still the one to kill. The
    // argv0 option has no effect on this path.
    command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
               "--",      kDirserveBinary};
    file = "/usr/bin/setpriv";
  } else {
    command = {options.argv0};
  }
  command.insert(command.end(), args.begin(), args.end());
  // Built before the fork, so the child has no memory to allocate for it. The pointers lead into
  // the strings of `command`, which must not change from here on.
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (auto& a : command) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  // The parent leaves here, also with -1 when fork failed, which Running reports as not running.
  // Everything below runs in the child and ends in execv or _exit.
  if (pid != 0) {
    return pid;
  }
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Status 126 tells a bad working directory from a failed exec, which gives 127.
  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) {
    ::_exit(126);
  }
  if (options.nofile_limit > 0) {
    // A limit of 64 with a soft limit of 32 gives 32 soft and 64 hard; with a soft limit of 0 both
    // are 64.
    const long soft =
        options.nofile_soft_limit > 0 ? options.nofile_soft_limit : options.nofile_limit;
    rlimit lim{static_cast<rlim_t>(soft), static_cast<rlim_t>(options.nofile_limit)};
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Drops the originals of the three descriptors duplicated above and what was inherited from the
  // test process, such as a socket that would otherwise stay open in the server.
  for (int fd = 3; fd < 1024; ++fd) {
    ::close(fd);
  }
  ::execv(file.c_str(), argv.data());
  ::_exit(127);
}

// An exit with status 3 gives 3; death by a signal gives -1.
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Listens on [::]:0 and closes one connection from each loopback address, the accepted side
// first, which leaves that side in TIME_WAIT on the port for a minute; 0 when that fails.
std::uint16_t PortHeldInTimeWait() {
  const int listening = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1, off = 0;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::listen(listening, 2) == 0 &&
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin6_port);
    for (const char* host : {"127.0.0.1", "::1"}) {
      // Declared inside the loop so that its destructor runs after the close of `accepted`. The
      // side that closes first is the one that enters TIME_WAIT.
      const RawConnection client(host, port);
      pollfd ready{listening, POLLIN, 0};
      // The poll bounds the wait, since accept4 on this blocking socket could otherwise hang.
      const int accepted = client.Connected() && ::poll(&ready, 1, 1000) == 1
                               ? ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)
                               : -1;
      if (accepted < 0) {
        // One address without its connection spoils the port, and FreePort tries again with
        // another.
        port = 0;
        break;
      }
      ::close(accepted);
    }
  }
  ::close(listening);
  return port;
}

}  // namespace

RunResult RunDirserve(const std::vector<std::string>& args, const RunOptions& options,
                      std::chrono::milliseconds timeout) {
  ServerProcess p(args, options);
  RunResult r;
  r.exit_status = p.Wait(timeout);
  // Read before Kill, which marks the child as reaped. It tells a timeout from death by a signal,
  // as Wait gives -1 for both.
  r.timed_out = p.Running();
  p.Kill();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

// Free for a moment is not enough: another test's listener on port 0 could be given the port
// before the server binds it, and the wait for the server would then connect to that listener.
// A port left in TIME_WAIT is skipped by the system's own choice of a port (for port 0 and for
// outgoing connections) on every address, yet a listener that asks for address reuse, as the
// server does, binds it at once.
std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (const std::uint16_t port = PortHeldInTimeWait()) {
      return port;
    }
  }
  return 0;
}

bool WaitForListening(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe is a real connection, dropped at once, so the server sees a client that sends
    // nothing.
    if (RawConnection(host, port).Connected()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args, const RunOptions& options)
    : out_path_(TempPath("out")), err_path_(TempPath("err")) {
  pid_ = Spawn(args, options, out_path_, err_path_);
}

ServerProcess::~ServerProcess() {
  Kill();
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
  // The suffixes ".out" and ".err" are four characters long; cutting them off gives the name
  // mkstemp made.
  std::string base = out_path_.substr(0, out_path_.size() - 4);
  ::unlink(base.c_str());
  base = err_path_.substr(0, err_path_.size() - 4);
  ::unlink(base.c_str());
}

bool ServerProcess::Running() {
  if (reaped_ || pid_ <= 0) {
    return false;
  }
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Once reaped, the pid may be given to another process, so this flag keeps later calls from
    // waiting on it or killing it.
    reaped_ = true;
    exit_status_ = DecodeStatus(status);
    return false;
  }
  return true;
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The child is left running; ending it is up to the caller.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status_;
}

void ServerProcess::Kill() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    // Blocks until the child is gone, so its output files are final afterwards. The status is
    // dropped, and exit_status_ stays -1.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

std::string ServerProcess::Stdout() const { return ReadFile(out_path_); }
std::string ServerProcess::Stderr() const { return ReadFile(err_path_); }

RunOptions AsNobody(bool as_nobody) {
  RunOptions o;
  o.as_nobody = as_nobody;
  return o;
}

RunOptions InDir(const std::string& dir) {
  RunOptions o;
  o.working_dir = dir;
  return o;
}

Served StartServing(const std::string& root, const RunOptions& options, const std::string& host) {
  Served s;
  for (int attempt = 0; attempt < 5; ++attempt) {
    s.port = FreePort();
    // An IPv6 host needs brackets to set its colons apart from the port's: "::1" and 8080 give
    // "[::1]:8080".
    std::string bind = host.find(':') != std::string::npos
                           ? "[" + host + "]:" + std::to_string(s.port)
                           : host + ":" + std::to_string(s.port);
    s.process =
        std::make_unique<ServerProcess>(std::vector<std::string>{"-b", bind, "-f", root}, options);
    // An accepted connection alone could come from another program on that port, so the child must
    // also be alive.
    if (WaitForListening(host, s.port, std::chrono::seconds(10)) && s.process->Running()) {
      return s;
    }
    s.process.reset();  // port taken meanwhile, or the server failed: try another
  }
  // Records the failure without ending the test, so the caller gets a null process and has to
  // check for it.
  ADD_FAILURE() << "dirserve did not start listening";
  return s;
}

}  // namespace dirserve::testing
