// Fuzzes the request head parser: the first byte picks the POST rule, the piece size and how the
// input ends; the result must not depend on how the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpconn/connection_error_reply.h"
#include "httpconn/request_checks.h"
#include "httpconn/request_head_parser.h"

namespace {

using dirserve::httpconn::HeadStatus;
using dirserve::httpconn::ParsedRequest;
using dirserve::httpconn::RequestHeadParser;

// What two runs are compared on. text holds the reply bytes of a rejected head or the flattened
// request of a complete one, and stays empty while the parser still wants more.
struct Result {
  HeadStatus status;
  std::string text;
  std::size_t consumed = 0;
};

// Flattens the request into one string, so comparing two parses is a single string comparison. The
// NUL after each text keeps field borders visible: "ab" then "c" differs from "a" then "bc".
std::string Summarise(ParsedRequest r) {
  std::string s;
  for (std::string_view text : {r.method, r.target, r.path, r.raw_query, r.host}) {
    s.append(text).push_back('\0');
  }
  s += std::to_string(r.version_major) + "." + std::to_string(r.version_minor) + " " +
       std::to_string(r.body_length) + (r.preface ? "p" : "") + (r.has_query ? "q" : "");
  for (const auto& e : r.header.Entries()) {
    s.append(1, '\0').append(e.name).append(1, '\0').append(e.value);
  }
  (void)dirserve::httpconn::ApplyExpectRule(r);
  return s;
}

// Feeds data in chunks of at most piece bytes until the parser settles. With end 0 the input stays
// open, with 1 its end is reported, and with 2 the remaining read allowance is counted as used
// first.
Result Run(std::string_view data, std::size_t piece, bool after_post, int end,
           bool limit_reached = false) {
  RequestHeadParser parser;
  parser.Reset(after_post);
  if (limit_reached) parser.CountRead(dirserve::httpconn::kRequestHeadLimit);
  Result r;
  while (!data.empty() && parser.Status() == HeadStatus::kNeedMore) {
    std::string_view chunk = data.substr(0, piece);
    std::size_t n = parser.Feed(chunk);
    if (n > chunk.size()) std::abort();
    // Without progress data would not shrink, and the loop would never finish.
    if (n == 0) break;
    r.consumed += n;
    data.remove_prefix(n);
  }
  // Once the head is complete or rejected, the parser must refuse further bytes.
  if (parser.Status() != HeadStatus::kNeedMore && parser.Feed("x") != 0) std::abort();
  if (end == 2) parser.CountRead(parser.ReadAllowance());
  if (end != 0) parser.EndOfInput();
  r.status = parser.Status();
  if (r.status == HeadStatus::kRejected) {
    r.text = std::string(parser.RejectionReply());
    if (r.text.empty()) std::abort();
  } else if (r.status == HeadStatus::kComplete) {
    r.text = Summarise(parser.TakeRequest());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = bytes[0];
  std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const bool after_post = mode & 1;
  const int end = (mode >> 1) % 3;
  // Mode 0x0B, for example, sets after_post, gives end 5 % 3 = 2 and a piece of 1 + 1 = 2 bytes.
  // Pieces range from 1 to 32 bytes.
  const std::size_t piece = 1 + (mode >> 3);

  // The extra one keeps the piece above zero for empty data and offers everything in the first
  // call.
  Result whole = Run(data, data.size() + 1, after_post, end);
  Result split = Run(data, piece, after_post, end);
  if (whole.status != split.status || whole.text != split.text) std::abort();
  if (whole.status == HeadStatus::kComplete) {
    // The head ends with its empty line and nothing after it is taken.
    if (whole.consumed != split.consumed || whole.consumed == 0 ||
        data[whole.consumed - 1] != '\n') {
      std::abort();
    }
  }
  // With the head limit reached before the first byte, every plain 400 becomes the 431 and
  // nothing else changes.
  Result limited = Run(data, data.size() + 1, after_post, end, true);
  const std::string plain_400 = dirserve::httpconn::ConnectionErrorReply("400 Bad Request");
  // A 400 that names a reason must stay as it is; only the plain text is swapped for the 431.
  const std::string expected = whole.status == HeadStatus::kRejected && whole.text == plain_400
                                   ? std::string(dirserve::httpconn::TooLargeReply())
                                   : whole.text;
  if (limited.status != whole.status || limited.text != expected) std::abort();
  return 0;
}
