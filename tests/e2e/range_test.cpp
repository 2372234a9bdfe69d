// Byte ranges through the binary: single and multipart 206, 416, If-Range,
// offsets beyond 4 GiB, and a file that shrinks while it is sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

// Requests byte ranges of files in a temporary tree from a running server and compares the raw
// replies with text built here. The fixture writes the files, pins their modification time and
// starts the server before a test body runs. Small builder functions produce the expected 206, 200
// and 416 replies, mostly compared as whole strings, so header order and spelling count as well as
// the body. Multipart replies carry a boundary that cannot be known beforehand, so it is read out
// of the reply first and then used to build the expected text. The tests with very large files use
// sparse files and check sizes and offsets that do not fit in 32 bits, or a length the server can
// no longer deliver.
constexpr long long kMtime = 784111777;
// The same instant as kMtime in HTTP date form. The two must change together, because the expected
// replies contain this text while the files get their time from kMtime.
constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kText = "text/plain; charset=utf-8";

std::string Thousand() {
  std::string s(1000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The letters repeat with period 26, so a slice shows where it was taken: offsets 7 to 9 hold
    // "hij", and offset 26 is "a" again.
    s[i] = static_cast<char>('a' + i % 26);
  }
  return s;
}

// A sparse file of `size` bytes with `bytes` written at `offset`.
void SparseFile(const std::string& path, long long size, long long offset,
                const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Setting the length first leaves a hole that reads as zero bytes, so a file of several GiB
  // needs hardly any disk space. A failed ASSERT here returns from this helper only; the calling
  // test carries on.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  if (!bytes.empty()) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

// Content-Length counts the bytes of the part sent, while the size of the whole file shows only
// after the slash in `content_range`.
std::string Partial(const std::string& content_range, const std::string& body,
                    const std::string& type = kText) {
  return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent-Range: " + content_range +
         "\r\nContent-Type: " + type + "\r\nLast-Modified: " + kLastModified +
         "\r\nDate: <date>\r\n\r\n" + body;
}

std::string Whole(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent-Type: " + kText +
         "\r\nLast-Modified: " + kLastModified + "\r\nDate: <date>\r\n\r\n" + body;
}

std::string Unsatisfiable(const std::string& text, const std::string& content_range) {
  std::string r = "HTTP/1.1 416 Requested Range Not Satisfiable\r\n";
  // An empty `content_range` means that the reply must not have the field at all, as for a range
  // that does not parse.
  if (!content_range.empty()) {
    r += "Content-Range: " + content_range + "\r\n";
  }
  // The body is the text plus a newline, hence the extra one in Content-Length: "invalid range"
  // has 13 characters and is announced as 14.
  return r + "Content-Type: text/plain; charset=utf-8\r\nLast-Modified: " + kLastModified +
         "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(text.size() + 1) + "\r\n\r\n" + text + "\n";
}

bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The boundary of a multipart reply's Content-Type: 60 lower-case hex
// digits ending the line; empty when the reply has none of that form.
std::string BoundaryOf(const std::string& response) {
  const std::string key = "\r\nContent-Type: multipart/byteranges; boundary=";
  const std::size_t at = response.find(key);
  if (at == std::string::npos) {
    return {};
  }
  // substr stops at the end of the reply, so a boundary that is cut off comes out shorter than 60.
  // The length test must stay first in the condition below: it guarantees that the position given
  // to compare lies within the string.
  const std::string b = response.substr(at + key.size(), 60);
  if (b.size() != 60 || !IsLowerHex(b) || response.compare(at + key.size() + 60, 2, "\r\n") != 0) {
    return {};
  }
  return b;
}

class RangeTest : public ::testing::Test {
 protected:
  // The files and their times are in place before the server starts. gtest builds a new fixture
  // for each test, so a test may add files to its tree without affecting the others.
  void SetUp() override {
    tree_.WriteFile("thousand", content_);
    tree_.SetMtime("thousand", kMtime);
    tree_.WriteFile("empty", "");
    tree_.SetMtime("empty", kMtime);
    served_ = StartServing(tree_.Root());
    ASSERT_NE(served_.process, nullptr);
  }

  // `more` is appended after the Range line as it stands, so it must consist of complete header
  // lines, each ending in CR LF.
  std::string Range(const std::string& value, const std::string& more = "") {
    return AskFor(served_.port, "GET", "/thousand", "Range: " + value + "\r\n" + more);
  }

  // Both ends are inclusive, as in a Range header: Bytes(7, 9) takes 3 characters from offset 7.
  std::string Bytes(std::size_t first, std::size_t last) const {
    return content_.substr(first, last - first + 1);
  }

  const std::string content_ = Thousand();
  TempTree tree_;
  // Declared after tree_, so it is destroyed first, while the directory it was started on still
  // exists.
  Served served_;
};

TEST_F(RangeTest, SingleRangesAndWholeFile) {
  // A suffix longer than the file, such as -2000, still gives a 206 for bytes 0-999. In
  // "1000-,0-0" the first range lies past the end and is dropped, which leaves one range and
  // therefore a plain 206 instead of a multipart one. Two times "0-" would add up to 2000 bytes
  // from a file of 1000, and the whole file with status 200 is expected.
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"bytes=0-499", Partial("bytes 0-499/1000", Bytes(0, 499))},
      {"bytes=500-", Partial("bytes 500-999/1000", Bytes(500, 999))},
      {"bytes=-200", Partial("bytes 800-999/1000", Bytes(800, 999))},
      {"bytes=0-", Partial("bytes 0-999/1000", content_)},
      {"bytes=-2000", Partial("bytes 0-999/1000", content_)},
      {"bytes=900-5000", Partial("bytes 900-999/1000", Bytes(900, 999))},
      {"bytes=1000-,0-0", Partial("bytes 0-0/1000", "a")},
      {"bytes= 7 - 9 ", Partial("bytes 7-9/1000", "hij")},
      {"bytes=", Whole(content_)},
      {"bytes= , ,", Whole(content_)},
      {"bytes=0-,0-", Whole(content_)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Range(c.value), c.want) << c.value;
  }
  // Only the first Range field counts.
  EXPECT_EQ(AskFor(served_.port, "GET", "/thousand", "Range: bytes=0-0\r\nRange: bytes=1-1\r\n"),
            Partial("bytes 0-0/1000", "a"));
  // Every method honours Range.
  EXPECT_EQ(AskFor(served_.port, "POST", "/thousand", "Range: bytes=0-1\r\n"),
            Partial("bytes 0-1/1000", "ab"));
}

TEST_F(RangeTest, UnsatisfiableRanges) {
  const std::string no_overlap = "invalid range: failed to overlap";
  struct Case {
    std::string path;
    std::string value;
    std::string want;
  } cases[] = {
      {"/thousand", "bytes=1000-", Unsatisfiable(no_overlap, "bytes */1000")},
      {"/thousand", "bytes=-0", Unsatisfiable(no_overlap, "bytes */1000")},
      {"/empty", "bytes=0-", Unsatisfiable(no_overlap, "bytes */0")},
      {"/empty", "bytes=-5", Unsatisfiable(no_overlap, "bytes */0")},
      {"/thousand", "bytes=5-1", Unsatisfiable("invalid range", "")},
      {"/thousand", "bytes=abc", Unsatisfiable("invalid range", "")},
      {"/thousand", "bytes=--5", Unsatisfiable("invalid range", "")},
      {"/thousand", "Bytes=0-1", Unsatisfiable("invalid range", "")},
      {"/thousand", "items=0-1", Unsatisfiable("invalid range", "")},
      {"/thousand", "bytes=0-1,x", Unsatisfiable("invalid range", "")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AskFor(served_.port, "GET", c.path, "Range: " + c.value + "\r\n"), c.want)
        << c.path << c.value;
  }
}

TEST_F(RangeTest, MultipartReplies) {
  // Parts are expected in the order of the request, neither sorted nor merged: the same range
  // twice gives two parts, and "-5" repeats bytes already covered by "990-". The first case adds
  // up to exactly 1000 bytes, the file size, and is still answered in parts.
  struct Case {
    std::string value;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
  } cases[] = {
      {"bytes=0-499,500-999", {{0, 499}, {500, 999}}},
      {"bytes=0-9,0-9", {{0, 9}, {0, 9}}},
      {"bytes=990-,-5,3-3", {{990, 999}, {995, 999}, {3, 3}}},
  };
  std::string previous_boundary;
  for (const auto& c : cases) {
    const std::string got = Range(c.value);
    const std::string b = BoundaryOf(got);
    ASSERT_FALSE(b.empty()) << got;
    // Replies must not share a boundary. The first comparison is against the empty string and
    // passes, since `b` was just found not to be empty.
    EXPECT_NE(b, previous_boundary);
    previous_boundary = b;
    std::string body;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const auto [first, last] = c.parts[i];
      // The line break before a delimiter belongs to the delimiter and not to the part's data, so
      // the first delimiter goes without one.
      body += (i == 0 ? "--" : "\r\n--") + b + "\r\nContent-Range: bytes " + std::to_string(first) +
              "-" + std::to_string(last) +
              "/1000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + Bytes(first, last);
    }
    body += "\r\n--" + b + "--\r\n";
    // The body is built before the head because Content-Length covers the delimiters and part
    // headers as well as the file bytes.
    EXPECT_EQ(got, "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nContent-Type: multipart/byteranges; boundary=" + b +
                       "\r\nLast-Modified: " + kLastModified + "\r\nDate: <date>\r\n\r\n" + body)
        << c.value;
  }
}

TEST_F(RangeTest, HeadOfAMultipartReplyAnnouncesItsLength) {
  RawConnection c("127.0.0.1", served_.port);
  // Both requests go out together, so any body bytes wrongly sent for the HEAD would stand in
  // front of the second reply and spoil its comparison.
  c.Send(
      "HEAD /thousand HTTP/1.1\r\nHost: x\r\nRange: bytes=0-499,500-999\r\n\r\n"
      "GET /thousand HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n");
  const std::string head = MaskDate(c.ReadResponse(true));
  const std::string b = BoundaryOf(head);
  ASSERT_FALSE(b.empty()) << head;
  // 1352 is the length a GET would have: 140 bytes of delimiter and headers plus 500 of data, then
  // 144 plus 500, then 68 for the closing delimiter with its line breaks.
  EXPECT_EQ(head,
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 1352\r\n"
            "Content-Type: multipart/byteranges; boundary=" +
                b + "\r\nLast-Modified: " + kLastModified + "\r\nDate: <date>\r\n\r\n");
  // Nothing of the body was sent: the next reply follows directly.
  EXPECT_EQ(MaskDate(c.ReadResponse()), Partial("bytes 0-1/1000", "ab"));
}

TEST_F(RangeTest, IfRange) {
  const std::string partial = Partial("bytes 0-4/1000", "abcde");
  const std::string whole = Whole(content_);
  // The date has to be equal, not merely recent enough: one second later gives the whole file just
  // as one second earlier does. The older date format with the full weekday name counts as equal.
  // Entity tags and text that is no date do not match. For POST the condition has no effect, so
  // the range is served even with a tag that does not match.
  struct Case {
    const char* method;
    std::string if_range;
    std::string want;
  } cases[] = {
      {"GET", kLastModified, partial},
      {"GET", "Sunday, 06-Nov-94 08:49:37 GMT", partial},
      {"GET", "Sun, 06 Nov 1994 08:49:38 GMT", whole},
      {"GET", "Sun, 06 Nov 1994 08:49:36 GMT", whole},
      {"GET", "\"abc\"", whole},
      {"GET", "W/\"abc\"", whole},
      {"GET", "soon", whole},
      {"POST", "\"abc\"", partial},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AskFor(served_.port, c.method, "/thousand",
                     "Range: bytes=0-4\r\nIf-Range: " + c.if_range + "\r\n"),
              c.want)
        << c.method << " " << c.if_range;
  }
}

TEST_F(RangeTest, OffsetsBeyondFourGiB) {
  constexpr long long kSize = 5LL << 30;
  // This is 4294967291, so the ten letters end at 4294967300, with five of them below 2^32 and
  // five from there on. An offset cut to 32 bits would read from the wrong place.
  constexpr long long kOffset = (1LL << 32) - 5;  // the bytes straddle 2^32
  SparseFile(tree_.Path("huge"), kSize, kOffset, "ABCDEFGHIJ");
  tree_.SetMtime("huge", kMtime);
  const std::string got =
      AskFor(served_.port, "GET", "/huge", "Range: bytes=4294967291-4294967300,5368709118-\r\n");
  const std::string b = BoundaryOf(got);
  ASSERT_FALSE(b.empty()) << got;
  const std::string type = "application/octet-stream";
  // The second part is the last two bytes of the file, which lie in the hole and read as zeros.
  // They are added as std::string(2, '\0') because a plain literal would end at its first zero
  // byte.
  const std::string body = "--" + b +
                           "\r\nContent-Range: bytes 4294967291-4294967300/5368709120\r\n"
                           "Content-Type: " +
                           type + "\r\n\r\nABCDEFGHIJ\r\n--" + b +
                           "\r\nContent-Range: bytes 5368709118-5368709119/5368709120\r\n"
                           "Content-Type: " +
                           type + "\r\n\r\n" + std::string(2, '\0') + "\r\n--" + b + "--\r\n";
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got;

  EXPECT_EQ(AskFor(served_.port, "GET", "/huge", "Range: bytes=4294967291-4294967300\r\n"),
            Partial("bytes 4294967291-4294967300/5368709120", "ABCDEFGHIJ", type));
  // Without a Range field the length of the whole file is announced, which also does not fit in 32
  // bits.
  const std::string head = AskFor(served_.port, "HEAD", "/huge", "");
  EXPECT_NE(head.find("\r\nContent-Length: 5368709120\r\n"), std::string::npos) << head;
}

TEST_F(RangeTest, FileThatShrinksWhileSentEndsTheConnection) {
  constexpr long long kSize = 64LL << 20;
  SparseFile(tree_.Path("shrinking"), kSize, 0, "");
  RawConnection c("127.0.0.1", served_.port);
  // A small receive buffer keeps most of the file on the server's side.
  const int rcvbuf = 64 << 10;
  ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  c.Send("GET /shrinking HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waiting for the first bytes makes sure that the reply has begun with the old size before the
  // file is cut.
  const std::string start = c.ReadBytes(64);
  ASSERT_EQ(start.substr(0, 15), "HTTP/1.1 200 OK");
  // The head is out and the server is blocked on a full socket; cut the file.
  ASSERT_EQ(::truncate(tree_.Path("shrinking").c_str(), 1 << 20), 0);
  // The server has announced 67108864 bytes but the file now holds 1048576, so it cannot complete
  // the reply. Ending the connection is the only way to tell the client; TimedOut separates that
  // from a connection that just stalls.
  const std::string rest = c.ReadUntilClose(std::chrono::seconds(30));
  EXPECT_FALSE(c.TimedOut());
  EXPECT_LT(start.size() + rest.size(), static_cast<std::size_t>(kSize));
  // The search runs over both pieces joined, because the field may lie across the 64-byte cut.
  EXPECT_NE((start + rest).find("\r\nContent-Length: 67108864\r\n"), std::string::npos);
}

}  // namespace
}  // namespace dirserve::testing
