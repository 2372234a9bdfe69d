// Which framings count as ambiguous (a front end could read them another way)
// and close the connection after the reply; the framing itself stays as the
// body rules make it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "httpconn/request_checks.h"

namespace dirserve::httpconn {
namespace {

// Runs ApplyBodyFraming over a table of hand-built requests and checks its two results apart: the
// ambiguity flag and the framing chosen. The two are independent, so a row can be flagged and
// still be framed: "chunked with a length" is ambiguous, yet reads as chunked. Every row starts
// from a fresh request, so none depends on the one before it.
TEST(AmbiguousFraming, TransferEncodingThatAFrontEndCouldReadOtherwise) {
  using Fields = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* name;
    const char* method;
    // The minor version changes the outcome for the same fields: chunked beside a length of 5
    // frames as kChunked at 1 but as kLength at 0.
    int minor;
    // A list of pairs, not a map, because one row repeats Transfer-Encoding and depends on which
    // value comes first.
    Fields fields;
    bool ambiguous;
    BodyFraming framing;
  };
  const Case cases[] = {
      {"chunked with a length",
       "POST",
       1,
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
       true,
       BodyFraming::kChunked},
      {"identity, chunked: the length frames",
       "POST",
       1,
       {{"Transfer-Encoding", "identity, chunked"}, {"Content-Length", "5"}},
       true,
       BodyFraming::kLength},
      {"chunked, identity",
       "POST",
       1,
       {{"Transfer-Encoding", "chunked, identity"}},
       true,
       BodyFraming::kChunked},
      {"identity alone", "POST", 1, {{"Transfer-Encoding", "identity"}}, true, BodyFraming::kNone},
      {"HTTP/1.0 with a length",
       "POST",
       0,
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
       true,
       BodyFraming::kLength},
      {"HTTP/1.0 alone", "POST", 0, {{"Transfer-Encoding", "chunked"}}, true, BodyFraming::kNone},
      {"HEAD chunked", "HEAD", 1, {{"Transfer-Encoding", "chunked"}}, true, BodyFraming::kNone},
      {"empty length beside chunked",
       "POST",
       1,
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}},
       true,
       BodyFraming::kChunked},
      // Unchanged: one framing only, on HTTP/1.1.
      {"chunked upload",
       "POST",
       1,
       {{"Transfer-Encoding", "chunked"}},
       false,
       BodyFraming::kChunked},
      {"chunked, later values not read",
       "POST",
       1,
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
       false,
       BodyFraming::kChunked},
      {"length alone", "POST", 1, {{"Content-Length", "5"}}, false, BodyFraming::kLength},
      {"length alone on HTTP/1.0",
       "POST",
       0,
       {{"Content-Length", "5"}},
       false,
       BodyFraming::kLength},
      {"HEAD with length 0", "HEAD", 1, {{"Content-Length", "0"}}, false, BodyFraming::kNone},
      {"no framing fields", "GET", 1, {}, false, BodyFraming::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedRequest request;
    request.method = c.method;
    // No parser runs here, so both forms of the method are filled in by hand and must agree.
    request.method_kind = MethodOf(c.method);
    request.version_minor = c.minor;
    for (const auto& [name, value] : c.fields) {
      request.header.Add(name, value);
    }
    // None of these framings is refused, only flagged. A refusal ends the whole test here, since
    // the two results would then mean nothing.
    ASSERT_EQ(ApplyBodyFraming(request), HeadFault::kNone);
    EXPECT_EQ(request.ambiguous_framing, c.ambiguous);
    EXPECT_EQ(request.body_framing, c.framing);
  }
}

}  // namespace
}  // namespace dirserve::httpconn
