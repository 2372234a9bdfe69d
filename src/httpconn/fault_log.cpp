// Fault lines: the peer, what went wrong and a stack trace of the catching frame.
#include "httpconn/fault_log.h"

#include <execinfo.h>

#include <cstdlib>

#include "runtime/server_log.h"

namespace dirserve::httpconn {

// Turns a caught exception into one log entry: LogFault gets its text by rethrowing it, captures
// the current stack and writes what FaultLine joins from them and the peer.
std::string FaultLine(std::string_view peer, std::string_view description, std::string_view trace) {
  std::string line = "http: panic serving ";
  line.append(peer);
  line.append(": ");
  line.append(description);
  line.append("\n");
  line.append(trace.substr(0, kFaultTraceLimit));
  return line;
}

std::string DescribeException(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string CurrentTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string trace;
  for (int i = 0; i < n && trace.size() < kFaultTraceLimit; ++i) {
    trace.append(names != nullptr ? names[i] : "?");
    trace.push_back('\n');
  }
  // The names and their pointer array are one allocation, and free accepts the null of a failed
  // one.
  std::free(names);
  // The loop tests the limit only before adding a line: at 65530 bytes, a 100-byte name and its
  // newline reach 65631, cut here to 65536.
  if (trace.size() > kFaultTraceLimit) {
    trace.resize(kFaultTraceLimit);
  }
  return trace;
}

void LogFault(std::string_view peer, const std::exception_ptr& fault) {
  runtime::ServerLogWrite(FaultLine(peer, DescribeException(fault), CurrentTrace()));
}

}  // namespace dirserve::httpconn
