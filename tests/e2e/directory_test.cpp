// Directory requests through the binary: index pages, If-Modified-Since,
// Last-Modified, listings and their failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// A test lays out a temporary tree, pins the directory mtimes its expected text names, starts the
// server with Serve and compares replies from served_.port with text written by hand or built by
// Listing. The order matters: adding an entry changes its directory's mtime, so SetMtime has to
// follow the last write into that directory. The Date value is masked before a comparison, while
// Last-Modified stays exact because the mtime is fixed. Tests that depend on a permission error
// start the server through AsNobody, since root would bypass the mode bits.
constexpr long long kMtime = 1'700'000'000;
// The same instant as kMtime, in the HTTP date form; change the two together.
constexpr const char* kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";

// The reply carries a Content-Length, so this fits only listings short enough to go out unchunked;
// LargeListingFraming builds its longer replies itself.
std::string Listing(const std::string& last_modified, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: " +
         last_modified + "\r\nDate: <date>\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Without the npos check, npos + 4 would wrap to 3 and nearly the whole reply would pass for a
// body.
std::string Body(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class DirectoryTest : public ::testing::Test {
 protected:
  // Called once the tree is complete, so that no request sees a half-built directory.
  void Serve(bool as_nobody = false) {
    served_ = StartServing(tree_.Root(), AsNobody(as_nobody));
    ASSERT_NE(served_.process, nullptr);
  }

  // Declared before served_ and so destroyed after it: the tree outlives the object that serves
  // from it.
  TempTree tree_;
  Served served_;
};

// Entries come in byte order, so "R" (0x52) precedes "d" (0x64) and "m" (0x6D). The link keeps "&"
// and turns a space into %20, while the visible text keeps the space and escapes "&" as an HTML
// entity.
TEST_F(DirectoryTest, WorkedExampleListing) {
  tree_.MakeDir("d");
  tree_.MakeDir("d/docs");
  tree_.WriteFile("d/my file.txt", "x");
  tree_.WriteFile("d/R&D.txt", "y");
  tree_.SetMtime("d", kMtime);
  Serve();
  const std::string body =
      "<pre>\n<a href=\"R&D.txt\">R&amp;D.txt</a>\n<a href=\"docs/\">docs/</a>\n"
      "<a href=\"my%20file.txt\">my file.txt</a>\n</pre>\n";
  ASSERT_EQ(body.size(), 113u);
  EXPECT_EQ(AskFor(served_.port, "GET", "/d/"), Listing(kMtimeText, body));
  // Neither Range nor the other validators apply to listings.
  EXPECT_EQ(AskFor(served_.port, "GET", "/d/", "Range: bytes=0-3\r\nIf-None-Match: *\r\n"),
            Listing(kMtimeText, body));
  // The reply to HEAD states a length of 113 but no body follows, so the reader must be told not
  // to wait for one.
  EXPECT_EQ(Ask(served_.port, "HEAD /d/ HTTP/1.1\r\nHost: x\r\n\r\n", true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: " +
                std::string(kMtimeText) + "\r\nDate: <date>\r\nContent-Length: 113\r\n\r\n");
}

// An entry is listed by its own status, not by that of its target: the link to a directory lacks
// the slash that sub/ gets, and a link that leads nowhere still appears.
TEST_F(DirectoryTest, EntriesWithTheirOwnStatus) {
  tree_.MakeDir("d");
  tree_.MakeDir("d/sub");
  tree_.Symlink("sub", "d/tosub");
  tree_.Symlink("nowhere", "d/dangling");
  // As a relative link, "a:b" would parse as a URL with the scheme "a", so the expected href
  // starts with "./" while the text stays as it is.
  tree_.WriteFile("d/a:b", "");
  tree_.WriteFile("d/*", "");
  tree_.SetMtime("d", 0);  // the epoch still gets Last-Modified and a full listing
  Serve();
  const std::string body =
      "<pre>\n<a href=\"*\">*</a>\n<a href=\"./a:b\">a:b</a>\n<a href=\"dangling\">dangling</a>\n"
      "<a href=\"sub/\">sub/</a>\n<a href=\"tosub\">tosub</a>\n</pre>\n";
  const std::string epoch = "Thu, 01 Jan 1970 00:00:00 GMT";
  EXPECT_EQ(AskFor(served_.port, "GET", "/d/"), Listing(epoch, body));
  // An equal date gives a 304 in the IfModifiedSince test; with an mtime of second 0 the condition
  // has no effect.
  EXPECT_EQ(AskFor(served_.port, "GET", "/d/", "If-Modified-Since: " + epoch + "\r\n"),
            Listing(epoch, body));
  // A request follows the link, so here tosub counts as a directory and is redirected to the form
  // with the slash.
  EXPECT_EQ(AskFor(served_.port, "GET", "/d/tosub"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: tosub/\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(DirectoryTest, EmptyDirectory) {
  tree_.MakeDir("empty");
  tree_.SetMtime("empty", kMtime);
  Serve();
  EXPECT_EQ(AskFor(served_.port, "GET", "/empty/"), Listing(kMtimeText, "<pre>\n</pre>\n"));
}

TEST_F(DirectoryTest, IfModifiedSince) {
  tree_.MakeDir("d");
  tree_.WriteFile("d/f", "");
  // The extra half second has no place in an HTTP date, so the comparison has to drop it:
  // 22:13:20.5 against 22:13:20 counts as unmodified. Otherwise a client sending back the
  // Last-Modified it was given would not get its 304.
  tree_.SetMtime("d", kMtime, 500'000'000);
  Serve();
  const std::string body = "<pre>\n<a href=\"f\">f</a>\n</pre>\n";
  const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n";
  EXPECT_EQ(
      AskFor(served_.port, "GET", "/d/", "If-Modified-Since: " + std::string(kMtimeText) + "\r\n"),
      not_modified);
  EXPECT_EQ(Ask(served_.port,
                "HEAD /d/ HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: Wed, 15 Nov 2023 00:00:00 "
                "GMT\r\n\r\n",
                true),
            not_modified);
  // One second before the mtime is enough to get the full listing again.
  EXPECT_EQ(
      AskFor(served_.port, "GET", "/d/", "If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n"),
      Listing(kMtimeText, body));
  // Only GET and HEAD look at it.
  EXPECT_EQ(Ask(served_.port, "POST /d/ HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " +
                                  std::string(kMtimeText) + "\r\n\r\n"),
            Listing(kMtimeText, body));
  // Requests pipelined behind a listing are answered from it, each by its own header.
  RawConnection pipelined("127.0.0.1", served_.port);
  const std::string request = "GET /d/ HTTP/1.1\r\nHost: x\r\n";
  // All three requests leave in one send: plain, conditional, plain. The replies must keep that
  // order, and the third shows that the condition of the second does not stick to what they share.
  ASSERT_TRUE(pipelined.Send(request + "\r\n" + request + "If-Modified-Since: " +
                             std::string(kMtimeText) + "\r\n\r\n" + request + "\r\n"));
  EXPECT_EQ(MaskDate(pipelined.ReadResponse()), Listing(kMtimeText, body));
  EXPECT_EQ(MaskDate(pipelined.ReadResponse()), not_modified);
  EXPECT_EQ(MaskDate(pipelined.ReadResponse()), Listing(kMtimeText, body));
}

TEST_F(DirectoryTest, IndexPages) {
  tree_.MakeDir("file");
  tree_.WriteFile("file/index.html", "<p>hi</p>");
  tree_.MakeDir("nested");
  tree_.MakeDir("nested/index.html");
  tree_.WriteFile("nested/index.html/inner.txt", "");
  // The date is set on the inner directory, not on nested. The expected reply carries it and lists
  // inner.txt, so an index.html that is a directory is listed itself, in place of its parent.
  tree_.SetMtime("nested/index.html", kMtime);
  tree_.MakeDir("locked");
  // Mode 0600 keeps the file from the unprivileged server. The reply falls back to the listing of
  // locked, where index.html shows up as an ordinary entry.
  tree_.WriteFile("locked/index.html", "no", 0600);
  tree_.WriteFile("locked/other.txt", "");
  tree_.SetMtime("locked", kMtime);
  tree_.MakeDir("fifo");
  // Opening a FIFO for reading can block until a writer appears. Here no writer ever comes, and
  // the expected answer is still the listing of the parent.
  ASSERT_EQ(::mkfifo(tree_.Path("fifo/index.html").c_str(), 0644), 0);
  tree_.SetMtime("fifo", kMtime);
  tree_.MakeDir("linked");
  tree_.WriteFile("linked/page.txt", "<p>linked</p>");
  tree_.Symlink("page.txt", "linked/index.html");
  Serve(/*as_nobody=*/true);

  const std::string file = AskFor(served_.port, "GET", "/file/");
  EXPECT_EQ(file.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(file.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(Body(file), "<p>hi</p>");
  // The name handed on is index.html, whatever the link points at.
  const std::string linked = AskFor(served_.port, "GET", "/linked/");
  EXPECT_NE(linked.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(Body(linked), "<p>linked</p>");

  EXPECT_EQ(AskFor(served_.port, "GET", "/nested/"),
            Listing(kMtimeText, "<pre>\n<a href=\"inner.txt\">inner.txt</a>\n</pre>\n"));
  EXPECT_EQ(AskFor(served_.port, "GET", "/locked/"),
            Listing(kMtimeText,
                    "<pre>\n<a href=\"index.html\">index.html</a>\n"
                    "<a href=\"other.txt\">other.txt</a>\n</pre>\n"));
  EXPECT_EQ(AskFor(served_.port, "GET", "/fifo/"),
            Listing(kMtimeText, "<pre>\n<a href=\"index.html\">index.html</a>\n</pre>\n"));
}

// Mode 0744 gives others read but not search permission: the names can be read, but lstat on one
// of them fails. So shut fails at a.txt, while shut-empty has no entry to examine and is listed
// normally.
TEST_F(DirectoryTest, WithoutSearchPermission) {
  tree_.MakeDir("shut");
  tree_.WriteFile("shut/a.txt", "");
  tree_.SetMtime("shut", kMtime);
  ::chmod(tree_.Path("shut").c_str(), 0744);
  tree_.MakeDir("shut-empty", 0744);
  tree_.SetMtime("shut-empty", kMtime);
  Serve(/*as_nobody=*/true);

  // The failure replaces the listing as a whole: nothing of it is sent before the 500, although
  // Last-Modified is already among the headers.
  EXPECT_EQ(AskFor(served_.port, "GET", "/shut/"),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Last-Modified: " +
                std::string(kMtimeText) +
                "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 24\r\n\r\n"
                "Error reading directory\n");
  const std::regex line(
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "http: error reading directory: lstat " +
      tree_.Path("shut/a.txt") + ": permission denied\n$");
  // The log line may arrive after the reply, so stderr is polled up to 50 times, 20 ms apart,
  // about a second in all. The regex_match that follows covers the whole text, so a second line
  // would fail it.
  std::string err;
  for (int i = 0; i < 50 && err.empty(); ++i) {
    err = served_.process->Stderr();
    if (err.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(std::regex_match(err, line)) << err;

  // The date is checked before the entries are examined, so even a directory that cannot be listed
  // gives a 304.
  EXPECT_EQ(AskFor(served_.port, "GET", "/shut/",
                   "If-Modified-Since: " + std::string(kMtimeText) + "\r\n"),
            "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
  EXPECT_EQ(AskFor(served_.port, "GET", "/shut-empty/"), Listing(kMtimeText, "<pre>\n</pre>\n"));

  // Under the default root the text names the path relative to the working directory.
  RunOptions in_tree = AsNobody(true);
  in_tree.working_dir = tree_.Root();
  // A second server on the same tree, running beside served_. Its log line is expected without the
  // "./" of the root.
  const Served relative = StartServing("./", in_tree);
  ASSERT_NE(relative.process, nullptr);
  EXPECT_TRUE(
      AskFor(relative.port, "GET", "/shut/").starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
  std::string relative_err;
  for (int i = 0; i < 50 && relative_err.empty(); ++i) {
    relative_err = relative.process->Stderr();
    if (relative_err.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(relative_err.ends_with(
      " http: error reading directory: lstat shut/a.txt: permission denied\n"))
      << relative_err;
}

// A long listing is framed as if written line by line: one chunk per full response buffer
// (2,048 bytes), the rest at the end, except that a line longer than the buffer that finds it
// full goes out as a chunk of its own size. The same bytes whether the listing was read for the
// request or shared with the one pipelined before it, over HTTP/1.1 and HTTP/1.0, and a HEAD
// request gets the head alone (without framing fields).
TEST_F(DirectoryTest, LargeListingFraming) {
  struct Case {
    const char* dir;
    std::vector<std::string> names;
    std::vector<std::size_t> chunks;  // empty: full buffers and the rest
  };
  std::vector<Case> cases;
  // Zero padding makes numeric order equal to byte order, so the names can go into the expected
  // body without sorting. The longest result has 13 characters and fits the buffer.
  const auto numbered = [](const char* form, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, form, i);
      names.emplace_back(name);
    }
    return names;
  };
  // 4,013 bytes; 84,019 bytes (many chunks, more than one gathered write and render segment).
  cases.push_back({"big", numbered("file-%03d.txt", 100), {}});
  cases.push_back({"many", numbered("file-%04d.txt", 2000), {}});
  // 84 lines of 24 bytes and one of 26 fill the buffer behind the opening line to 2,048 bytes
  // exactly; then comes a 2,050-byte line ("~" and 254 "'", each "'" escaped and encoded).
  Case long_line{"long", numbered("a%03d", 84), {2048, 2050, 7}};
  // The opening line and 84 lines of 24 bytes make 2,022 bytes; this 26-byte line brings them to
  // 2,048.
  long_line.names.push_back("b0000");
  // At 255 bytes this is the longest name that common Linux file systems take. The href has 1 +
  // 254 * 3 = 763 bytes, the text 1 + 254 * 5 = 1,271, and the markup adds 16. "~" sorts behind
  // "a" and "b", which puts the line last.
  long_line.names.push_back("~" + std::string(254, '\''));
  cases.push_back(long_line);

  for (const Case& c : cases) {
    tree_.MakeDir(c.dir);
    for (const std::string& name : c.names) {
      tree_.WriteFile(std::string(c.dir) + "/" + name, "");
    }
    tree_.SetMtime(c.dir, kMtime);
  }
  Serve();
  for (const Case& c : cases) {
    std::string body = "<pre>\n";
    for (const std::string& name : c.names) {  // in order already, and only "'" to escape
      std::string href;
      std::string text;
      for (const char ch : name) {
        href += ch == '\'' ? "%27" : std::string(1, ch);
        text += ch == '\'' ? "&#39;" : std::string(1, ch);
      }
      body += "<a href=\"" + href + "\">" + text + "</a>\n";
    }
    body += "</pre>\n";
    std::vector<std::size_t> chunks = c.chunks;
    // The outer loop runs at most once: it is skipped when the case names its chunks, and the
    // inner loop takes left down to 0. A body of 4,013 bytes gives 2,048 and 1,965.
    for (std::size_t left = body.size(); chunks.empty() && left > 0;) {
      for (; left > 0; left -= std::min<std::size_t>(left, 2048)) {
        chunks.push_back(std::min<std::size_t>(left, 2048));
      }
    }
    std::string chunked;
    std::size_t at = 0;
    for (const std::size_t size : chunks) {
      char size_line[16];
      // Chunk sizes are lower-case hexadecimal without padding: 2,048 becomes "800" and 1,965
      // becomes "7ad".
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
      chunked += size_line + body.substr(at, size) + "\r\n";
      at += size;
    }
    // Guards the test's own data: the sizes written by hand, 2,048 + 2,050 + 7, must add up to the
    // 4,105 bytes of the body, or the expected reply would lack some of them.
    ASSERT_EQ(at, body.size()) << c.dir;
    // Leaves out the protocol version and the closing blank line, because the HTTP/1.1, HTTP/1.0
    // and HEAD replies below add different ones.
    const std::string head = "200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: " +
                             std::string(kMtimeText) + "\r\nDate: <date>\r\n";
    const std::string expected =
        "HTTP/1.1 " + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n";
    const std::string request = "GET /" + std::string(c.dir) + "/ HTTP/1.1\r\nHost: x\r\n\r\n";
    RawConnection connection("127.0.0.1", served_.port);
    // Both requests go in one send, so that the second is pipelined behind the first and can share
    // its listing.
    ASSERT_TRUE(connection.Send(request + request));
    EXPECT_EQ(MaskDate(connection.ReadResponse()), expected) << c.dir;
    EXPECT_EQ(MaskDate(connection.ReadResponse()), expected) << c.dir << ", shared";
    // HTTP/1.0 has no chunked coding and no length is announced, so the end of the connection
    // marks the end of the body.
    EXPECT_EQ(MaskDate(Exchange(served_.port, "GET /" + std::string(c.dir) + "/ HTTP/1.0\r\n\r\n")),
              "HTTP/1.0 " + head + "\r\n" + body)
        << c.dir;
    EXPECT_EQ(
        Ask(served_.port, "HEAD /" + std::string(c.dir) + "/ HTTP/1.1\r\nHost: x\r\n\r\n", true),
        "HTTP/1.1 " + head + "\r\n")
        << c.dir;
  }
}

}  // namespace
}  // namespace dirserve::testing
