// Running the built dirserve binary from tests: one-shot runs with captured
// output, and servers started on a free loopback port and ended by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dirserve::testing {

inline constexpr const char* kDirserveBinary = DIRSERVE_BINARY;

struct RunOptions {
  std::string argv0 = kDirserveBinary;  // argv[0] as the child sees it
  std::string working_dir;              // empty: inherit
  bool as_nobody = false;               // through setpriv, only when running as root
  long nofile_limit = 0;                // RLIMIT_NOFILE for the child, soft and hard; 0 leaves it
  long nofile_soft_limit = 0;           // with nofile_limit: a lower soft limit; 0 for the same
};

// Options for a server that runs as user nobody when `as_nobody` (and the tests as root).
RunOptions AsNobody(bool as_nobody = true);
// Options for a server started in `dir`.
RunOptions InDir(const std::string& dir);

struct RunResult {
  int exit_status = -1;  // -1 when killed or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs dirserve with `args` to completion (killed after `timeout`).
RunResult RunDirserve(const std::vector<std::string>& args, const RunOptions& options = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A port for a server to listen on, kept from every other use for a minute (see the source).
std::uint16_t FreePort();

// Waits until something accepts TCP connections on host:port.
bool WaitForListening(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

class ServerProcess {
 public:
  // Starts dirserve with `args` (give "-b", "127.0.0.1:PORT" yourself, or use
  // StartServing) and does not wait.
  ServerProcess(const std::vector<std::string>& args, const RunOptions& options = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();  // kills the child by pid and reaps it

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the child to exit; its status, or -1 on timeout / signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Kill();
  std::string Stdout() const;  // what the child wrote so far
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::string out_path_;
  std::string err_path_;
};

// Starts `dirserve -b 127.0.0.1:PORT -f root` on a free port and waits until it
// accepts. Fails the current test (and returns nullptr) if it does not.
struct Served {
  std::unique_ptr<ServerProcess> process;
  std::uint16_t port = 0;
};
Served StartServing(const std::string& root, const RunOptions& options = {},
                    const std::string& host = "127.0.0.1");

}  // namespace dirserve::testing
