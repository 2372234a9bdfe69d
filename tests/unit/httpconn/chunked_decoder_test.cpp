// Chunked body decoding, including every malformed framing case, fed whole,
// byte by byte, split at every boundary and with small output room.
#include "httpconn/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirserve::httpconn {
namespace {

// What a whole run of Decode came to: the final state, the data of all steps joined and the sum of
// the bytes consumed.
struct Result {
  ChunkedDecoder::State state = ChunkedDecoder::State::kBody;
  std::string data;
  std::size_t consumed = 0;
  bool operator==(const Result&) const = default;
};

// Tests compare this text and not the struct, so a failure prints both sides readably, such as
// "done data=abc consumed=10".
std::string Describe(const Result& r) {
  const char* state = r.state == ChunkedDecoder::State::kDone        ? "done"
                      : r.state == ChunkedDecoder::State::kMalformed ? "malformed"
                                                                     : "body";
  return std::string(state) + " data=" + r.data + " consumed=" + std::to_string(r.consumed);
}

// Feeds `pieces` the way a connection does: each piece until it is used up or the body ends.
Result Decode(const std::vector<std::string_view>& pieces, std::size_t room, bool discard) {
  // One decoder serves all the pieces, so its state must survive a cut in the middle of a size
  // line, a line end or data.
  ChunkedDecoder decoder;
  Result r;
  std::vector<char> out(room);
  for (std::string_view piece : pieces) {
    // Stops as soon as the state leaves kBody. What follows the body is then not counted: with a
    // next request behind "0\r\n\r\n", consumed stays 5.
    while (!piece.empty() && decoder.state() == ChunkedDecoder::State::kBody) {
      ChunkedDecoder::Step step = decoder.Decode(piece, discard ? nullptr : out.data(), room);
      EXPECT_LE(step.produced, room);
      if (discard) {
        // With no output there are no bytes to join, so the size of each step is recorded: steps
        // of 4 and 3 give "4,3,".
        r.data += std::to_string(step.produced) + ",";
      } else {
        r.data.append(out.data(), step.produced);
      }
      r.consumed += step.consumed;
      piece.remove_prefix(step.consumed);
      // A step that takes nothing would repeat forever with the same input.
      if (step.consumed == 0) break;
    }
  }
  r.state = decoder.state();
  return r;
}

// The result must not depend on how the bytes arrive or how much room there is. The whole body
// with ample room is the reference; single bytes, one byte of room, and each cut in two with three
// bytes of room must match it. A body of 10 bytes gets 9 such cuts. The pieces are views into
// `body`, which must outlive the calls.
Result DecodeEveryWay(std::string_view body) {
  Result whole = Decode({body}, 65536, false);
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
  EXPECT_EQ(Describe(Decode(bytes, 65536, false)), Describe(whole)) << "byte by byte";
  EXPECT_EQ(Describe(Decode({body}, 1, false)), Describe(whole)) << "one byte of room";
  for (std::size_t k = 1; k < body.size(); ++k) {
    Result split = Decode({body.substr(0, k), body.substr(k)}, 3, false);
    EXPECT_EQ(Describe(split), Describe(whole)) << "split at " << k;
  }
  return whole;
}

// The consumed counts can be worked out by hand. In "two chunks" the first takes 3 + 7 bytes, the
// second 3 + 12 and the last chunk with its empty trailer 5, which makes 30. For malformed input
// the count stops before the byte that was refused: "3x" gives 1, and an empty size line also
// gives 1, as its CR is taken and its LF refused.
TEST(ChunkedDecoder, Bodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"two chunks", "5\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "done data=hello0123456789 consumed=30"},
      {"hex case and leading zeros", "00b\r\nhello world\r\n0\r\n\r\n",
       "done data=hello world consumed=23"},
      {"sixteen digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", "done data=abc consumed=28"},
      {"extensions ignored", "3;a=b;c\r\nabc\r\n0;x=\"y z\"\r\n\r\n", "done data=abc consumed=27"},
      {"trailing spaces and tabs", "3 \t \r\nabc\r\n0\t\r\n\r\n", "done data=abc consumed=17"},
      {"bare LF after sizes and trailer", "3\nabc\r\n0\n\n", "done data=abc consumed=10"},
      {"trailer fields ignored", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n",
       "done data=abc consumed=29"},
      {"stops after the trailer", "0\r\n\r\nGET / HTTP/1.1\r\n", "done data= consumed=5"},
      {"incomplete", "5\r\nhel", "body data=hel consumed=6"},
      {"incomplete trailer", "0\r\nX: y\r\n", "body data= consumed=9"},
      {"seventeen digits", "00000000000000003\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=16"},
      {"not hex", "3x\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=1"},
      {"0x prefix", "0x3\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=1"},
      {"empty size", "\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=1"},
      {"space before size", " 3\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=1"},
      {"space inside size", "3 3\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=2"},
      {"space before extension", "3 ;x\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=2"},
      {"lone CR before size end", "3\rx\r\nabc\r\n0\r\n\r\n", "malformed data= consumed=2"},
      {"data then other bytes", "3\r\nabcd\r\n0\r\n\r\n", "malformed data=abc consumed=6"},
      {"data then LF only", "3\r\nabc\n0\r\n\r\n", "malformed data=abc consumed=6"},
      {"data then CR and other", "3\r\nabc\rx0\r\n\r\n", "malformed data=abc consumed=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(DecodeEveryWay(c.body)), c.expected);
  }
}

TEST(ChunkedDecoder, SizeLineLimit) {
  // 4,095 bytes with its line end pass; 4,096 are malformed, even before the line ends.
  auto size_line = [](std::size_t length) { return "3;" + std::string(length - 4, 'e') + "\r\n"; };
  std::string ok = size_line(4095) + "abc\r\n0\r\n\r\n";
  EXPECT_EQ(Decode({ok}, 100, false).state, ChunkedDecoder::State::kDone);
  std::string too_long = size_line(4096) + "abc\r\n0\r\n\r\n";
  // The 4,096th byte, here the LF, is the one refused, so 4,095 count as consumed and no data
  // comes out.
  EXPECT_EQ(Describe(Decode({too_long}, 100, false)), "malformed data= consumed=4095");
  EXPECT_EQ(Decode({too_long.substr(0, 4096)}, 100, false).state,
            ChunkedDecoder::State::kMalformed);
}

TEST(ChunkedDecoder, TrailerLimit) {
  // The trailer section, its empty line included, must end within 4,096 bytes.
  auto body = [](std::size_t trailer_length) {
    // "X: ", the field's CRLF and the CRLF of the empty line take seven bytes, so the section is
    // exactly trailer_length long.
    std::string field = "X: " + std::string(trailer_length - 7, 'v') + "\r\n";
    return "0\r\n" + field + "\r\n";
  };
  // 4,099 is the 4,096 of the trailer and the three of "0\r\n", which do not count towards the
  // limit.
  EXPECT_EQ(Describe(Decode({body(4096)}, 100, false)), "done data= consumed=4099");
  EXPECT_EQ(Decode({body(4097)}, 100, false).state, ChunkedDecoder::State::kMalformed);
  // The first LF is already the empty line that ends the trailer, so the other 4,999 bytes are
  // never looked at and the limit is not reached.
  EXPECT_EQ(Decode({"0\r\n" + std::string(5000, '\n')}, 100, false).state,
            ChunkedDecoder::State::kDone);
}

TEST(ChunkedDecoder, OutputRoomAndDiscarding) {
  const std::string body = "a\r\n0123456789\r\n5\r\nabcde\r\n0\r\n\r\n";
  // One step can run over the end of a chunk. With room for 4, the 10 and 5 data bytes come as
  // 0123, 4567, 89ab and cde, which is why the discarding run below expects 4,4,4,3. The step of 3
  // also takes the last chunk and the trailer, or a 0 would follow.
  Result limited = Decode({body}, 4, false);
  EXPECT_EQ(Describe(limited), "done data=0123456789abcde consumed=" + std::to_string(body.size()));
  // Without an output the data bytes are only counted, at most `room` per call.
  EXPECT_EQ(Describe(Decode({body}, 4, true)),
            "done data=4,4,4,3, consumed=" + std::to_string(body.size()));

  ChunkedDecoder decoder;
  char out[4];
  // Called directly, because the Decode helper would go on calling and show only totals.
  ChunkedDecoder::Step step = decoder.Decode(body, out, 0);
  EXPECT_EQ(step.consumed, 3u);  // the size line is framing; the data waits for room
  EXPECT_EQ(step.produced, 0u);
  EXPECT_EQ(decoder.state(), ChunkedDecoder::State::kBody);
}

TEST(ChunkedDecoder, ResetAfterMalformed) {
  ChunkedDecoder decoder;
  char out[16];
  decoder.Decode("zz", out, sizeof out);
  ASSERT_EQ(decoder.state(), ChunkedDecoder::State::kMalformed);
  // Malformed is final: even a valid size line is not consumed until Reset.
  EXPECT_EQ(decoder.Decode("1\r\n", out, sizeof out).consumed, 0u);
  decoder.Reset();
  // After Reset a whole body passes in a single call, so nothing of "zz" is left in the decoder.
  ChunkedDecoder::Step step = decoder.Decode("1\r\nq\r\n0\r\n\r\n", out, sizeof out);
  EXPECT_EQ(decoder.state(), ChunkedDecoder::State::kDone);
  EXPECT_EQ(std::string(out, step.produced), "q");
}

}  // namespace
}  // namespace dirserve::httpconn
