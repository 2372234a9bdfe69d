/*
 * Picks the retry delays out of captured server output with one regular expression for the exact
 * back-off line, and reports other ServerLog lines as test failures.
 */
#include "support/accept_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace dirserve::testing {

std::vector<std::string> AcceptRetryDelays(const std::string& log, std::uint16_t port) {
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: accept tcp )"
                        R"(127\.0\.0\.1:)" +
                        std::to_string(port) +
                        R"(: accept4: too many open files; retrying in (\d+ms|1s))");
  std::vector<std::string> delays;
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) {
    if (text.find(" http: ") == std::string::npos) {
      continue;
    }
    std::smatch m;
    // The whole line has to match; a line ending in "retrying in 5ms" yields "5ms".
    if (std::regex_match(text, m, line)) {
      delays.push_back(m[1].str());
    } else {
      ADD_FAILURE() << "unexpected log line: " << text;
    }
  }
  return delays;
}

}  // namespace dirserve::testing
