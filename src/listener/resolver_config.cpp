// Reading the resolver configuration: the words of nsswitch.conf and
// resolv.conf lines, and the DNS server they name.
#include "listener/resolver_config.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "listener/address_text.h"

namespace dirserve::listener {
namespace {

// The whitespace-separated words of each line, comments ("#", ";") left out.
std::vector<std::vector<std::string_view>> ConfigLines(std::string_view text) {
  // The words are views into text, so its characters must outlive the result.
  std::vector<std::vector<std::string_view>> lines;
  while (!text.empty()) {
    // Clamped because a last line without a line feed gives npos, and npos + 1 would wrap to 0 and
    // loop forever.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, line.find_first_of("#;"));
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        break;
      }
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      words.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    // Blank and comment-only lines add an empty entry, so callers check the size before indexing.
    lines.push_back(std::move(words));
  }
  return lines;
}

// Nullopt means the file could not be opened, which AskedDnsServer treats differently from an
// empty nsswitch.conf.
std::optional<std::string> ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> AskedDnsServer(std::optional<std::string_view> nsswitch_conf,
                                          std::string_view resolv_conf) {
  if (nsswitch_conf) {
    bool dns = false;
    for (const auto& words : ConfigLines(*nsswitch_conf)) {
      if (!words.empty() && words[0] == "hosts:") {
        // Assigned, not accumulated, so the last hosts line decides. Whole words are compared:
        // "hosts: files dns" gives true, "hosts: files mdns4" false. With no hosts line, dns stays
        // false.
        dns = std::find(words.begin() + 1, words.end(), "dns") != words.end();
      }
    }
    if (!dns) {
      return std::nullopt;
    }
  }
  std::string server = "127.0.0.1";
  for (const auto& words : ConfigLines(resolv_conf)) {
    // A nameserver line without an address is skipped, and the search goes on to the next.
    if (words.size() >= 2 && words[0] == "nameserver") {
      server = words[1];
      break;
    }
  }
  return JoinHostPort(server, 53);
}

std::optional<std::string> SystemAskedDnsServer() {
  const std::optional<std::string> nsswitch = ReadSmallFile("/etc/nsswitch.conf");
  return AskedDnsServer(nsswitch, ReadSmallFile("/etc/resolv.conf").value_or(""));
}

}  // namespace dirserve::listener
