// Entry: settings from the command line, then the start sequence (the
// descriptor limit raised, static site at "/", listen and serve, the failure
// line).
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "httpconn/connection.h"
#include "listener/listen_and_serve.h"
#include "options.h"
#include "runtime/descriptor_limit.h"
#include "staticsite/request_dispatcher.h"
#include "staticsite/static_site_handler.h"

int main(int argc, char** argv) {
  using namespace dirserve;
  // Writes to a vanished peer must fail that connection only.
  std::signal(SIGPIPE, SIG_IGN);
  const int backlog = listener::ReadListenBacklog();

  const std::vector<std::string> args(argv, argv + argc);
  const CommandLineOutcome outcome = ParseCommandLine(args);
  if (!outcome.to_stderr.empty()) {
    std::fwrite(outcome.to_stderr.data(), 1, outcome.to_stderr.size(), stderr);
  }
  if (!outcome.start) {
    return outcome.exit_status;
  }
  const Settings& settings = outcome.settings;
  // Before the workers are counted: the count follows the limit they run with.
  runtime::RaiseDescriptorLimit();

  staticsite::RequestDispatcher dispatcher;
  dispatcher.Register("/", std::make_shared<staticsite::StaticSiteHandler>(settings.PathToServe));

  const std::string failure = listener::ListenAndServe(
      settings.BindAddr, backlog, [&dispatcher](runtime::EventLoop& loop, int fd) {
        httpconn::ServeConnection(loop, fd, dispatcher);
      });
  std::printf("Failed start server:  %s\n", failure.c_str());
  std::fflush(stdout);
  return 0;
}
