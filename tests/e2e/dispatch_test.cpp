// The dispatcher through the binary: "*", CONNECT, canonical redirects.
#include <gtest/gtest.h>

#include <string>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// Sends raw request lines and checks which are answered by the dispatcher itself and which reach
// the file handler. SetUp builds the same small tree and starts a new server for each test, so a
// connection closed in one cannot disturb another. The Location tells the two layers apart: path
// cleaning redirects to a full path or URL such as /a/b, the handler to a relative one such as
// docs/. Tests about connection reuse hold a RawConnection, while the others go through Ask or
// Exchange.
constexpr const char* k404 =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n\r\n"
    "404 page not found\n";

class DispatchTest : public ::testing::Test {
 protected:
  // The files b and a/b hold different text, "bee" and "a-b", so a body shows which path was
  // resolved. If an ASSERT fails here, gtest skips the test body, so the tests use served_ without
  // checking it again.
  void SetUp() override {
    tree_.WriteFile("b", "bee");
    tree_.MakeDir("a");
    tree_.WriteFile("a/b", "a-b");
    tree_.MakeDir("docs");
    served_ = StartServing(tree_.Root());
    ASSERT_NE(served_.process, nullptr);
  }

  TempTree tree_;
  Served served_;
};

TEST_F(DispatchTest, OptionsAsteriskWithoutBodyKeepsTheConnection) {
  RawConnection c("127.0.0.1", served_.port);
  // The reply must carry a length of 0 and no Connection: close, or the client could not tell
  // where it ends and go on with the next request.
  c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(MaskDate(c.ReadResponse()),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
  // Same connection, next request.
  c.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string next = c.ReadResponse();
  EXPECT_EQ(next.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(next.ends_with("\r\n\r\nbee")) << next;
}

TEST_F(DispatchTest, OptionsAsteriskBodies) {
  {
    // A body within the limit is read and the connection stays usable.
    RawConnection c("127.0.0.1", served_.port);
    c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(MaskDate(c.ReadResponse()),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().substr(0, 15), "HTTP/1.1 200 OK");
  }
  {
    // Over the limit: still 200, then the connection is closed.
    RawConnection c("127.0.0.1", served_.port);
    // The status stays 200 as for the small body; the difference is the Connection: close header
    // and the closing that follows.
    c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
           std::string(5000, 'z'));
    EXPECT_EQ(MaskDate(c.ReadResponse()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {
    // Chunked, over the limit.
    RawConnection c("127.0.0.1", served_.port);
    // The chunk size is hexadecimal: 1400 stands for 5,120 bytes. No header states the total, so
    // the excess shows only once the chunks are looked at.
    c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1400\r\n" +
           std::string(0x1400, 'z') + "\r\n0\r\n\r\n");
    EXPECT_EQ(MaskDate(c.ReadResponse()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_TRUE(c.ClosedByPeer());
  }
}

TEST_F(DispatchTest, OptionsAsteriskSendsContinueBeforeReadingTheBody) {
  RawConnection c("127.0.0.1", served_.port);
  // The body is held back until the interim reply has come; a server that waited for the body
  // first would leave both sides waiting.
  c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  // Exactly 25 bytes, the length of the interim reply, so that the final reply is left whole for
  // ReadResponse.
  EXPECT_EQ(c.ReadBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("0123456789");
  EXPECT_EQ(MaskDate(c.ReadResponse()),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
  c.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.ReadResponse().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(DispatchTest, AsteriskWithOtherMethods) {
  {
    RawConnection c("127.0.0.1", served_.port);
    c.Send("GET * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(MaskDate(c.ReadResponse()),
              "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\n"
              "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // HTTP/1.0 closes by default, so the same refusal carries no Connection header here.
  EXPECT_EQ(MaskDate(Exchange(served_.port, "GET * HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 400 Bad Request\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  // Methods are case-sensitive.
  EXPECT_EQ(Ask(served_.port, "options * HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(DispatchTest, ConnectIsNotCanonicalised) {
  EXPECT_EQ(Ask(served_.port, "CONNECT 192.0.2.10:443 HTTP/1.1\r\nHost: x\r\n\r\n"), k404);
  // Handed on as it is; the handler's cleaning still finds /b inside the root.
  const std::string r = Ask(served_.port, "CONNECT /a/../b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(r.ends_with("\r\n\r\nbee")) << r;
}

// The method decides the form of the redirect: GET gets a body with a link, HEAD the same headers
// but no length, and POST an empty body without a content type.
TEST_F(DispatchTest, CanonicalRedirectsByMethod) {
  EXPECT_EQ(Ask(served_.port, "GET /a//b HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /a/b\r\nDate: <date>\r\nContent-Length: 39\r\n\r\n"
            "<a href=\"/a/b\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(Ask(served_.port, "HEAD /a//b HTTP/1.1\r\nHost: x\r\n\r\n", true),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /a/b\r\nDate: <date>\r\n\r\n");
  EXPECT_EQ(Ask(served_.port, "POST /a//b HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a/b\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
  // Only the path is cleaned; its trailing slash and the query survive. "&" stays plain in
  // Location but is escaped in the link, which makes the link target 17 bytes long instead of the
  // 4 of /a/b and the body 52 bytes instead of 39.
  EXPECT_EQ(Ask(served_.port, "GET /a/./b/?x=1&y=2 HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /a/b/?x=1&y=2\r\nDate: <date>\r\nContent-Length: 52\r\n\r\n"
            "<a href=\"/a/b/?x=1&amp;y=2\">Moved Permanently</a>.\n\n");
}

TEST_F(DispatchTest, RedirectTargets) {
  // Paths are decoded, cleaned and encoded again: "/x/..%2Fy" is read as /x/../y and gives /y, and
  // ".." at the top is dropped. %3F comes back encoded, as a plain "?" would start a query. A bare
  // "?" is kept, and raw non-ASCII query bytes are encoded in lower case.
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/a/../b?", "/b?"},
      {"/caf%C3%A9/./", "/caf%C3%A9/"},
      {"/a/./b?q=\xC3\xA9", "/a/b?q=%c3%a9"},
      {"/x/..%2Fy", "/y"},
      {"/%2E%2E/b", "/b"},
      {"/a/.", "/a"},
      {"//", "/"},
      {"/a%20b//c%3Fd", "/a%20b/c%3Fd"},
      {"/../x?a%20b", "/x?a%20b"},
  };
  for (const auto& c : cases) {
    // POST is used because its redirect has no body, so the replies differ in nothing but
    // Location.
    const std::string r = Ask(served_.port, "POST " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 301 Moved Permanently\r\nLocation: " + c.location +
                     "\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")
        << c.target;
  }
  // The body's link keeps the raw query bytes.
  const std::string r = Ask(served_.port, "GET /a/./b?q=\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(r.ends_with("\r\n\r\n<a href=\"/a/b?q=\xC3\xA9\">Moved Permanently</a>.\n\n")) << r;
}

TEST_F(DispatchTest, AbsoluteFormTargets) {
  // The empty path becomes "/", which makes it a redirect. Scheme and host are taken from the
  // target, not from the Host header, which says "other".
  EXPECT_EQ(Ask(served_.port, "GET http://example.com HTTP/1.1\r\nHost: other\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: http://example.com/\r\nDate: <date>\r\nContent-Length: 54\r\n\r\n"
            "<a href=\"http://example.com/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(Ask(served_.port, "POST http://h:81/a//b?q HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: http://h:81/a/b?q\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(DispatchTest, CanonicalPathsAreHandedOn) {
  // %2F decodes to "/" and /a/b is canonical.
  const std::string r = Ask(served_.port, "GET /a%2Fb HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(r.ends_with("\r\n\r\na-b")) << r;
  // No slash is added here; that is the handler's directory redirect.
  EXPECT_EQ(Ask(served_.port, "OPTIONS /docs HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: docs/\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(DispatchTest, HostNeverAffectsDispatch) {
  // The four paths take four routes: the handler's directory redirect, the dispatcher's redirect,
  // a 404 and a file. Comparing two replies works only because Ask masks the date, as the requests
  // may fall into different seconds.
  for (const char* path : {"/docs", "/a//b", "/missing", "/b"}) {
    const std::string base = std::string("GET ") + path + " HTTP/1.1\r\nHost: ";
    EXPECT_EQ(Ask(served_.port, base + "one.example\r\n\r\n"),
              Ask(served_.port, base + "two.example:9\r\n\r\n"))
        << path;
  }
}

}  // namespace
}  // namespace dirserve::testing
