// Relative redirects over names that hold "#", "?" or "%": the Location, and
// that a client resolving it against the request URL lands on the resource,
// both by hand and through real HTTP clients.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// Checks that the server's redirects for names with special characters lead back to the resource
// they stand for. A shared table gives the request target, the exact Location, the target it
// resolves to and a text found at the destination. One test resolves the Location with the small
// resolver written here and requests the result itself; the other two hand the same URLs to curl
// and wget and let them follow. The tree and the server are created once for the suite, and the
// tests only read from them.
std::string HeadValue(const std::string& response, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = response.find(key);
  if (at == std::string::npos) {
    // A marker instead of an empty string, so that a missing field can be told from one with an
    // empty value.
    return "<none>";
  }
  const std::size_t from = at + key.size();
  return response.substr(from, response.find("\r\n", from) - from);
}

std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

// Without a blank line there is no complete head, and the result is empty.
std::string Body(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  // Finished segments move from `in` to `out`, and each turn shortens `in`, so the loop ends. For
  // "/a/b/../b", `out` grows to "/a/b", the ".." takes it back to "/a", and the last segment makes
  // it "/a/b".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      // Drops the last finished segment together with its slash. With `out` already empty nothing
      // is removed, so surplus ".." segments cannot climb above the root.
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search starts at 1 to pass over the segment's own leading slash. If no other slash
      // follows, the rest of the input is taken as one segment.
      const std::size_t next = in.find('/', 1);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// Resolves a relative-path reference against an origin-form base target
// (RFC 3986 section 5.2.2, for references without scheme or authority), then
// percent-encodes what cannot stand in a request line (space, controls,
// bytes above 0x7E) the way browsers and command-line clients do.
std::string Resolve(const std::string& base_target, std::string reference) {
  // The fragment has to go before the query is looked for, since a "?" behind "#" is part of the
  // fragment.
  if (const std::size_t hash = reference.find('#'); hash != std::string::npos) {
    reference.erase(hash);
  }
  std::string ref_query;
  // Kept apart from the text because a reference ending in a bare "?" has a query that is empty,
  // which still replaces the base's query.
  bool has_query = false;
  if (const std::size_t q = reference.find('?'); q != std::string::npos) {
    ref_query = reference.substr(q + 1);
    has_query = true;
    reference.erase(q);
  }
  const std::string base_path = base_target.substr(0, base_target.find('?'));
  std::string path;
  std::string query;
  if (reference.empty()) {
    path = base_path;
    query = has_query ? "?" + ref_query
                      : (base_target.find('?') == std::string::npos
                             ? ""
                             : base_target.substr(base_target.find('?')));
  } else {
    // A relative reference replaces what follows the last slash of the base path: "b/" against
    // "/a/b" becomes "/a/" + "b/".
    path = reference.front() == '/'
               ? RemoveDotSegments(reference)
               : RemoveDotSegments(base_path.substr(0, base_path.rfind('/') + 1) + reference);
    query = has_query ? "?" + ref_query : "";
  }
  std::string target;
  for (const unsigned char byte : path + query) {
    // "%" is passed through, so escapes already present are not escaped a second time. A raw "é"
    // in UTF-8 becomes "%C3%A9"; the loop variable is unsigned so that such bytes compare as above
    // 0x7E.
    if (byte <= 0x20 || byte >= 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      target.append(escaped);
    } else {
      target.push_back(static_cast<char>(byte));
    }
  }
  return target;
}

TEST(ResolveReference, FollowsTheResolutionRules) {
  EXPECT_EQ(Resolve("/a/b", "b/"), "/a/b/");
  EXPECT_EQ(Resolve("/a/b/", "../b"), "/a/b");
  EXPECT_EQ(Resolve("/a/b/index.html?v=1", "./?v=1"), "/a/b/?v=1");
  EXPECT_EQ(Resolve("/hash%23dir", "hash#dir/"), "/hash");  // the fault escaping prevents
  // The unescaped "?" splits the name: the path becomes "/q" and "dir/" turns into its query, so
  // the directory is missed.
  EXPECT_EQ(Resolve("/q%3Fdir", "q?dir/"), "/q?dir/");
  EXPECT_EQ(Resolve("/my%20docs", "my docs/"), "/my%20docs/");
}

// A tree whose names need escaping, plus names that must stay raw.
class RelativeRedirectClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    for (const char* dir : {"hash#dir", "q?dir", "pct%dir", "%23", "my docs", "caf\xc3\xa9"}) {
      tree_->MakeDir(dir);
      // The file holds the name of its own directory, so its content shows which directory was
      // reached.
      tree_->WriteFile(std::string(dir) + "/inside.txt", std::string(dir) + "\n");
    }
    tree_->WriteFile("file#x", "file#x\n");
    tree_->Symlink("hash#dir", "link#dir");
    served_ = new Served(StartServing(tree_->Root()));
  }
  static void TearDownTestSuite() {
    // The server goes before the tree it was started on.
    delete served_;
    delete tree_;
  }
  // Repeated before each test, so that every test fails here when the server did not start, before
  // any of them uses its port.
  void SetUp() override { ASSERT_NE(served_->process, nullptr); }

  static std::string Get(const std::string& target) { return AskFor(served_->port, "GET", target); }
  static std::string Url(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(served_->port) + target;
  }

  static inline TempTree* tree_ = nullptr;
  static inline Served* served_ = nullptr;
};

// The targets are written as they go into a request line; `location` is the header value byte for
// byte, which may hold a raw space or raw UTF-8.
struct RedirectCase {
  const char* request_target;
  const char* location;
  const char* resolved;
  const char* body_holds;  // a text the resource's reply carries
};

// Directories gain a slash, files lose one through "../", and "index.html" leads to "./". "/%2523"
// names the directory "%23": a Location of "%23/" would resolve to a directory named "#", so the
// percent sign itself must be escaped again. A query is carried over unchanged.
const RedirectCase kCases[] = {
    {"/hash%23dir", "hash%23dir/", "/hash%23dir/", "inside.txt"},
    {"/q%3Fdir", "q%3Fdir/", "/q%3Fdir/", "inside.txt"},
    {"/pct%25dir", "pct%25dir/", "/pct%25dir/", "inside.txt"},
    {"/%2523", "%2523/", "/%2523/", "inside.txt"},
    {"/file%23x/", "../file%23x", "/file%23x", "file#x\n"},
    {"/link%23dir", "link%23dir/", "/link%23dir/", "inside.txt"},
    {"/hash%23dir/index.html", "./", "/hash%23dir/", "inside.txt"},
    {"/q%3Fdir?a=%3F", "q%3Fdir/?a=%3F", "/q%3Fdir/?a=%3F", "inside.txt"},
    {"/pct%25dir/inside.txt/", "../inside.txt", "/pct%25dir/inside.txt", "pct%dir\n"},
    // Unchanged: a plain space and raw UTF-8.
    {"/my%20docs", "my docs/", "/my%20docs/", "inside.txt"},
    {"/caf%C3%A9", "caf\xc3\xa9/", "/caf%C3%A9/", "inside.txt"},
};

TEST_F(RelativeRedirectClients, LocationResolvesToTheResource) {
  for (const RedirectCase& c : kCases) {
    SCOPED_TRACE(c.request_target);
    const std::string redirect = Get(c.request_target);
    EXPECT_EQ(StatusLine(redirect), "HTTP/1.1 301 Moved Permanently");
    const std::string location = HeadValue(redirect, "Location");
    EXPECT_EQ(location, c.location);

    // Resolves what the server really sent, not the table's value, so the next request takes the
    // path a client would take.
    const std::string resolved = Resolve(c.request_target, location);
    EXPECT_EQ(resolved, c.resolved);
    const std::string landed = Get(resolved);
    EXPECT_EQ(StatusLine(landed), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(landed).find(c.body_holds), std::string::npos) << Body(landed);
  }
}

// Clients differ in the case of the hex digits they write in escapes.
std::string UpperEscapes(std::string url) {
  // Only the two characters after a "%" change, so "/caf%c3%a9/" becomes "/caf%C3%A9/". The bound
  // leaves an incomplete escape at the end alone.
  for (std::size_t i = url.find('%'); i != std::string::npos && i + 2 < url.size();
       i = url.find('%', i + 1)) {
    url[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i + 1])));
    url[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(url[i + 2])));
  }
  return url;
}

// Every URL here is plain ASCII and none holds a single quote.
TEST_F(RelativeRedirectClients, CurlFollowsToTheResource) {
  if (!HaveProgram("curl")) {
    GTEST_SKIP() << "curl is not installed";
  }
  for (const RedirectCase& c : kCases) {
    SCOPED_TRACE(c.request_target);
    // -q has to be the first option to keep a user's curl configuration out, and --noproxy does
    // the same for proxy settings. --write-out appends a line after the body with the status, the
    // number of redirects and the final URL.
    const ShellResult r = RunShell(
        "curl -q --silent --show-error --location --max-redirs 5 --max-time 10 --noproxy '*' "
        "--write-out '\\n%{http_code} %{num_redirects} %{url_effective}' '" +
        Url(c.request_target) + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // The body may contain line breaks of its own, so the last one marks where the appended line
    // begins.
    const std::size_t tail = r.output.rfind('\n');
    // Exactly one redirect is expected; a chain that ends at the right place still fails.
    EXPECT_EQ(UpperEscapes(r.output.substr(tail + 1)), "200 1 " + Url(c.resolved));
    EXPECT_NE(r.output.substr(0, tail).find(c.body_holds), std::string::npos) << r.output;
  }
}

TEST_F(RelativeRedirectClients, WgetFollowsToTheResource) {
  if (!HaveProgram("wget")) {
    GTEST_SKIP() << "wget is not installed";
  }
  for (const RedirectCase& c : kCases) {
    SCOPED_TRACE(c.request_target);
    // No final URL is printed here, so only the exit status and the body are checked. A single try
    // with a time limit keeps a failure from being retried at length.
    const ShellResult r = RunShell(
        "wget --quiet --no-proxy --no-config --tries=1 --timeout=10 --max-redirect=5 "
        "--output-document=- '" +
        Url(c.request_target) + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.body_holds), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace dirserve::testing
