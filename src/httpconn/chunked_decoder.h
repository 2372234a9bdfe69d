// ChunkedDecoder: the chunked transfer coding of a request body, decoded
// incrementally with bounded memory, and its malformed-framing cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dirserve::httpconn {

class ChunkedDecoder {
 public:
  enum class State { kBody, kDone, kMalformed };
  struct Step {
    std::size_t consumed = 0;  // bytes of `input` taken
    std::size_t produced = 0;  // chunk-data bytes written to `out` (or discarded when out is null)
  };
  // Decodes from `input`. Writes at most `out_capacity` data bytes to `out`; with out == nullptr
  // the data bytes are discarded and counted in `produced` without a capacity limit (pass
  // out_capacity as the most bytes to discard in this call). Stops when input is used up, the
  // output is full (and a data byte is next), the body ended (last chunk and trailer fields
  // consumed: kDone; never takes a byte after the trailer's empty line) or the framing is malformed
  // (kMalformed).
  Step Decode(std::string_view input, char* out, std::size_t out_capacity);
  State state() const;
  void Reset();

 private:
  enum class Phase { kSizeLine, kData, kDataCr, kDataLf, kTrailer };

  // Takes one byte of a size line; false when the line is malformed.
  bool SizeLineByte(char c);
  // Takes one byte of the trailer section; false when it is malformed.
  bool TrailerByte(char c);
  void StartSizeLine();

  State state_ = State::kBody;
  Phase phase_ = Phase::kSizeLine;
  // Size line: its bytes so far, hex digits seen, inside the text after ";", and whether a space,
  // tab or CR followed the digits (then only more of those may come before the line end).
  std::size_t line_length_ = 0;
  int digits_ = 0;
  bool in_extension_ = false;
  bool trailing_space_ = false;
  std::uint64_t chunk_remaining_ = 0;
  // Trailer: its bytes so far, and the current line's length and whether it is a lone CR.
  std::size_t trailer_length_ = 0;
  std::size_t trailer_line_length_ = 0;
  bool trailer_line_is_cr_ = false;
};

}  // namespace dirserve::httpconn
