// Chunked body decoding with bounded size lines and trailer section.
#include "httpconn/chunked_decoder.h"

#include <algorithm>
#include <cstring>

#include "httpconn/byte_class.h"

namespace dirserve::httpconn {
namespace {

// A size line reaching this many bytes, line end included, is malformed.
constexpr std::size_t kSizeLineLimit = 4096;
// The trailer section must end with its empty line within this many bytes.
constexpr std::size_t kTrailerLimit = 4096;
// Sixteen hexadecimal digits fill exactly 64 bits, so chunk_remaining_ cannot overflow. Leading
// zeros count as digits too.
constexpr int kMaxSizeDigits = 16;

}  // namespace

void ChunkedDecoder::Reset() { *this = ChunkedDecoder{}; }

ChunkedDecoder::State ChunkedDecoder::state() const { return state_; }

// Every per-line field must be cleared here, or the next chunk's size would build on the digits of
// the last one.
void ChunkedDecoder::StartSizeLine() {
  phase_ = Phase::kSizeLine;
  line_length_ = 0;
  digits_ = 0;
  in_extension_ = false;
  trailing_space_ = false;
  chunk_remaining_ = 0;
}

// Builds the size digit by digit: "1a;x" and a line feed give 1, then 1 * 16 + 10 = 26, and the
// text after ";" is skipped.
bool ChunkedDecoder::SizeLineByte(char c) {
  if (++line_length_ >= kSizeLineLimit) {
    return false;
  }
  if (c == '\n') {
    // A line without digits must not pass as size 0, which would end the body.
    if (digits_ == 0) {
      return false;
    }
    if (chunk_remaining_ == 0) {
      phase_ = Phase::kTrailer;
      trailer_length_ = 0;
      trailer_line_length_ = 0;
      trailer_line_is_cr_ = false;
    } else {
      phase_ = Phase::kData;
    }
    return true;
  }
  if (in_extension_) {
    return true;
  }
  // CR is handled like a space, so a line may end in CR LF or in a bare LF, while "5 5" is
  // refused.
  if (c == ' ' || c == '\t' || c == '\r') {
    trailing_space_ = true;
    return true;
  }
  // Spaces are ignored only at the very end of the line, so nothing may follow them, not even
  // the ";" of an extension.
  if (trailing_space_) {
    return false;
  }
  if (c == ';') {
    in_extension_ = true;
    return true;
  }
  int digit = HexValue(c);
  if (digit < 0 || ++digits_ > kMaxSizeDigits) {
    return false;
  }
  chunk_remaining_ = chunk_remaining_ * 16 + static_cast<std::uint64_t>(digit);
  return true;
}

// Trailer fields are dropped unread; only line lengths are tracked, to find the empty line that
// ends the body.
bool ChunkedDecoder::TrailerByte(char c) {
  if (++trailer_length_ > kTrailerLimit) {
    return false;
  }
  if (c == '\n') {
    bool empty = trailer_line_length_ == 0 || (trailer_line_length_ == 1 && trailer_line_is_cr_);
    if (empty) {
      state_ = State::kDone;
    }
    trailer_line_length_ = 0;
    trailer_line_is_cr_ = false;
    return true;
  }
  // True only while the line is a single CR, so that CR LF counts as empty.
  trailer_line_is_cr_ = trailer_line_length_ == 0 && c == '\r';
  ++trailer_line_length_;
  return true;
}

// All progress lives in the members, so input may be split at any byte. An offending byte is not
// counted as consumed, and the state check in the loop condition stops right after the trailer's
// empty line.
ChunkedDecoder::Step ChunkedDecoder::Decode(std::string_view input, char* out,
                                            std::size_t out_capacity) {
  Step step;
  while (state_ == State::kBody && step.consumed < input.size()) {
    char c = input[step.consumed];
    switch (phase_) {
      case Phase::kSizeLine:
        if (!SizeLineByte(c)) {
          state_ = State::kMalformed;
          return step;
        }
        ++step.consumed;
        break;
      case Phase::kData: {
        std::size_t room = out_capacity - step.produced;
        // Tested only when a data byte is next. When a chunk exactly fills the output, its line
        // end and even the last chunk can still be taken in the same call.
        if (room == 0) {
          return step;
        }
        // The minimum is taken in 64 bits, so a huge chunk size is not cut short before it is
        // compared.
        std::size_t n = std::min<std::uint64_t>(
            {chunk_remaining_, static_cast<std::uint64_t>(input.size() - step.consumed), room});
        if (out != nullptr) {
          std::memcpy(out + step.produced, input.data() + step.consumed, n);
        }
        step.consumed += n;
        step.produced += n;
        chunk_remaining_ -= n;
        if (chunk_remaining_ == 0) {
          phase_ = Phase::kDataCr;
        }
        break;
      }
      case Phase::kDataCr:
        if (c != '\r') {
          state_ = State::kMalformed;
          return step;
        }
        ++step.consumed;
        phase_ = Phase::kDataLf;
        break;
      case Phase::kDataLf:
        if (c != '\n') {
          state_ = State::kMalformed;
          return step;
        }
        ++step.consumed;
        StartSizeLine();
        break;
      case Phase::kTrailer:
        if (!TrailerByte(c)) {
          state_ = State::kMalformed;
          return step;
        }
        ++step.consumed;
        break;
    }
  }
  return step;
}

}  // namespace dirserve::httpconn
