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
  // output is full, the body ended (last chunk and trailer fields consumed: kDone; never takes a
  // byte after the trailer's empty line) or the framing is malformed (kMalformed).
  Step Decode(std::string_view input, char* out, std::size_t out_capacity);
  State state() const;
  void Reset();

 private:
  enum class Phase { kSizeLine, kData, kDataCr, kDataLf, kTrailer };

  State state_ = State::kBody;
  Phase phase_ = Phase::kSizeLine;
  // Size line: bytes seen, digits, whether the digits ended (";" or white space).
  std::size_t line_length_ = 0;
  int digits_ = 0;
  bool digits_ended_ = false;
  std::uint64_t chunk_remaining_ = 0;
  // Trailer: bytes seen, bytes of the current line, and the last bytes for spotting CRLF CRLF.
  std::size_t trailer_length_ = 0;
  std::size_t trailer_line_length_ = 0;
};

}  // namespace dirserve::httpconn
