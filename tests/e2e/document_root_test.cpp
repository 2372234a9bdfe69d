// Mapping request paths onto the document root, through the binary.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// Checks which file, redirect or error a request path leads to, comparing replies with those built
// by Error and Moved. Error counts one byte more than its text for the newline it appends. The
// DocumentRootTest cases share the layout made in SetUp, served without privileges, while the
// plain tests start servers on unusual roots. A path that is not canonical is redirected before it
// is mapped to a file, except under CONNECT, which therefore exercises the mapping's own cleaning.
std::string Error(int status, const std::string& reason, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
         "Date: <date>\r\nContent-Length: " +
         std::to_string(text.size() + 1) + "\r\n\r\n" + text + "\n";
}
const std::string k404 = Error(404, "Not Found", "404 page not found");
const std::string k403 = Error(403, "Forbidden", "403 Forbidden");
const std::string k500 = Error(500, "Internal Server Error", "500 Internal Server Error");

// Has no content type and no body even for GET, unlike the redirect that cleans a path. The
// location goes in as given, relative and unencoded.
std::string Moved(const std::string& location) {
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
         "\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n";
}

// The tree of the edge-case table, served by an unprivileged server.
class DocumentRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeDir("docs");
    tree_.WriteFile("notes.txt", "notes");
    tree_.WriteFile("private.txt", "secret", 0600);
    // A link to itself: resolving it fails with a loop error rather than "not found", which is why
    // the table expects a 500 for it.
    tree_.Symlink("loop", "loop");
    tree_.Symlink("docs", "linkdir");
    tree_.WriteFile("index.html", "<p>root index</p>");
    tree_.MakeDir("my docs");
    ASSERT_TRUE(tree_.MakeSocket("sock"));
    served_ = StartServing(tree_.Root(), AsNobody(true));
    ASSERT_NE(served_.process, nullptr);
  }

  TempTree tree_;
  Served served_;
};

TEST_F(DocumentRootTest, EdgeCaseTable) {
  // The index.html rule comes before any lookup: neither docs nor nothing holds such a file, yet
  // both give "./". For "/notes.txt/" the answer is "../notes.txt", because a relative link
  // resolves inside "notes.txt/". A query is carried over, but a bare "?" is dropped.
  struct Case {
    std::string target;
    std::string reply;
  } cases[] = {
      {"/docs/index.html", Moved("./")},
      {"/docs/index.html?v=2", Moved("./?v=2")},
      {"/nothing/index.html", Moved("./")},
      {"/index.html", Moved("./")},
      {"/docs", Moved("docs/")},
      {"/docs?a=1", Moved("docs/?a=1")},
      {"/docs?", Moved("docs/")},
      {"/linkdir", Moved("linkdir/")},
      {"/my%20docs", Moved("my docs/")},
      {"/notes.txt/", Moved("../notes.txt")},
      {"/notes.txt/?q", Moved("../notes.txt?q")},
      {"/index.html/", Moved("../index.html")},
      {"/missing.txt", k404},
      {"/notes.txt/more", k404},
      {"/private.txt", k403},
      {"/loop", k500},
      {"/sock", k404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AskFor(served_.port, "GET", c.target), c.reply) << c.target;
  }
}

TEST_F(DocumentRootTest, FilesAndDirectoriesAreHandedOn) {
  const std::string file = AskFor(served_.port, "POST", "/notes.txt");
  EXPECT_EQ(file.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(file.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << file;
  EXPECT_TRUE(file.ends_with("\r\n\r\nnotes")) << file;
  // "/" is a directory with a regular index.html.
  EXPECT_TRUE(AskFor(served_.port, "GET", "/").ends_with("\r\n\r\n<p>root index</p>"));
  EXPECT_TRUE(AskFor(served_.port, "GET", "/docs/").ends_with("\r\n\r\n<pre>\n</pre>\n"));
}

TEST_F(DocumentRootTest, FifoIsRefusedAtOnce) {
  // Made after the server has started, so it is found at request time. Its mode lets everyone read
  // it; the 403 comes from its type.
  ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
  // A client holding a FIFO request open must not stall the others.
  RawConnection first("127.0.0.1", served_.port);
  // The reply is left unread while other requests are made, so a server stuck in opening the FIFO
  // would show in them.
  first.Send("GET /fifo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(AskFor(served_.port, "GET", "/fifo"), k403);
  EXPECT_EQ(AskFor(served_.port, "GET", "/notes.txt").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(MaskDate(first.ReadResponse(false, std::chrono::seconds(5))), k403);
}

TEST_F(DocumentRootTest, HeaderInjectionThroughANameIsDefused) {
  tree_.WriteFile("a\r\nSet-Cookie: x", "x");
  // CR and LF each become a space, hence the two spaces, and the rest of the name stays inside the
  // Location value. The trailing slash is what makes the server put the name into a header at all.
  EXPECT_EQ(AskFor(served_.port, "GET", "/a%0D%0ASet-Cookie:%20x/"), Moved("../a  Set-Cookie: x"));
}

TEST(DocumentRootSetup, RootIsARegularFile) {
  TempTree tree;
  tree.WriteFile("only.txt", "just me");
  const Served served = StartServing(tree.Path("only.txt"));
  ASSERT_NE(served.process, nullptr);
  // The usual "../" and last path element, where the element is "/" itself.
  EXPECT_EQ(AskFor(served.port, "GET", "/"), Moved("..//"));
  EXPECT_EQ(AskFor(served.port, "GET", "/x"), k404);
  EXPECT_EQ(AskFor(served.port, "GET", "/x/index.html"), Moved("./"));
}

TEST(DocumentRootSetup, MissingRoot) {
  TempTree tree;
  const Served served = StartServing(tree.Path("absent"));
  ASSERT_NE(served.process, nullptr);
  EXPECT_EQ(AskFor(served.port, "GET", "/"), k404);
  EXPECT_EQ(AskFor(served.port, "GET", "/a/b"), k404);
  EXPECT_EQ(AskFor(served.port, "GET", "/a/index.html"), Moved("./"));
}

TEST(DocumentRootSetup, RelativeRootsFollowTheWorkingDirectory) {
  TempTree tree;
  tree.MakeDir("site");
  tree.WriteFile("site/f.txt", "in site");
  tree.MakeDir("work");
  // The pairs give the working directory and the root. A root may climb with "..", as "../site/"
  // does from work, while the same step in a request path is only redirected.
  for (const auto& [dir, root] : {std::pair{"", "site"}, std::pair{"work", "../site/"},
                                  std::pair{"site", ""}, std::pair{"site", "./"}}) {
    const Served served = StartServing(root, InDir(tree.Path(dir)));
    ASSERT_NE(served.process, nullptr);
    EXPECT_TRUE(AskFor(served.port, "GET", "/f.txt").ends_with("\r\n\r\nin site"))
        << dir << " " << root;
    EXPECT_EQ(AskFor(served.port, "GET", "/../f.txt").substr(0, 12), "HTTP/1.1 301");
  }
}

// Hostile paths stay inside the root and never bring the server down.
TEST(DocumentRootBadInput, StaysInsideTheRoot) {
  TempTree tree;
  tree.WriteFile("secret.txt", "SECRET");
  tree.MakeDir("site");
  tree.WriteFile("site/notes.txt", "notes");
  const Served served = StartServing(tree.Path("site"));
  ASSERT_NE(served.process, nullptr);
  // Longer than the 255 bytes a name may have on common Linux file systems, which gives a 500.
  // Behind notes.txt the lookup already stops at a file that is not a directory, so that row
  // expects a 404.
  const std::string long_segment(4000, 'a');
  // A row without a reply expects the canonical redirect to /secret.txt, a path that is missing
  // inside the root, as the row for it shows.
  struct Case {
    std::string method;
    std::string target;
    std::string reply;
  } cases[] = {
      {"GET", "/../secret.txt", ""},  // canonical redirect, checked below
      {"GET", "/secret.txt", k404},
      {"GET", "/..%2Fsecret.txt", ""},
      {"GET", "/%2E%2E/secret.txt", ""},
      {"CONNECT", "/../secret.txt", k404},
      {"CONNECT", "/a/../../secret.txt", k404},
      {"CONNECT", "//../secret.txt", k404},
      {"GET", "/..\\secret.txt", k404},
      {"GET", "/notes.txt%00.html", k500},
      {"GET", "/notes.txt%00", k500},
      {"GET", "/notes.txt/%00", k404},
      {"GET", "/%00/notes.txt", k500},
      {"GET", "/" + long_segment, k500},
      {"GET", "/" + long_segment + "/x", k500},
      {"GET", "/notes.txt/" + long_segment, k404},
      {"GET", "/\xff\xfe\x80", k404},
      {"GET", "/%FF%C0%AF", k404},
      {"GET", "/%C0%AE%C0%AE/secret.txt", k404},
      {"GET", "/%01%7F%1B", k404},
  };
  for (const auto& c : cases) {
    const std::string r = AskFor(served.port, c.method, c.target);
    // Checked for every row, whatever the status. The target is cut to 40 characters to keep the
    // 4,000-byte ones out of the message.
    EXPECT_EQ(r.find("SECRET"), std::string::npos) << c.target.substr(0, 40);
    if (c.reply.empty()) {
      EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 301") << c.target;
      EXPECT_NE(r.find("\r\nLocation: /secret.txt\r\n"), std::string::npos) << r;
    } else {
      EXPECT_EQ(r, c.reply) << c.method << " " << c.target.substr(0, 40);
    }
  }
  // After all these requests the same process must still run and serve a normal file.
  EXPECT_TRUE(served.process->Running());
  EXPECT_TRUE(AskFor(served.port, "GET", "/notes.txt").ends_with("\r\n\r\nnotes"));
}

}  // namespace
}  // namespace dirserve::testing
