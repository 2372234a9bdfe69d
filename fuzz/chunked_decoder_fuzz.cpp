// Fuzzes the chunked decoder: decoding in small pieces with little output room, or discarding,
// must give the same bytes and state as decoding everything at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "httpconn/chunked_decoder.h"

namespace {

using dirserve::httpconn::ChunkedDecoder;

// Outcome of one decoding run; a discarding run leaves `data` empty, so only `produced` tells its
// body size.
struct Result {
  ChunkedDecoder::State state;
  std::string data;
  std::size_t produced = 0;
  std::size_t consumed = 0;
};

// Offers at most `piece` bytes per step and drops only those consumed, so the rest is offered
// again; ends when input runs out or the state leaves kBody.
Result Run(std::string_view input, std::size_t piece, std::size_t room, bool discard) {
  ChunkedDecoder decoder;
  Result r;
  std::vector<char> out(room);
  while (!input.empty() && decoder.state() == ChunkedDecoder::State::kBody) {
    std::string_view chunk = input.substr(0, piece);
    ChunkedDecoder::Step step = decoder.Decode(chunk, discard ? nullptr : out.data(), room);
    // Chunk framing only adds bytes, so a step can't produce more than it consumes.
    if (step.consumed > chunk.size() || step.produced > room || step.produced > step.consumed) {
      std::abort();
    }
    if (!discard) r.data.append(out.data(), step.produced);
    r.produced += step.produced;
    r.consumed += step.consumed;
    input.remove_prefix(step.consumed);
    // A step that consumes nothing while still in kBody would repeat forever.
    if (step.consumed == 0 && decoder.state() == ChunkedDecoder::State::kBody) std::abort();
  }
  r.state = decoder.state();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = bytes[0];
  std::string_view input(reinterpret_cast<const char*>(bytes + 1), size - 1);
  // The extra byte keeps both sizes nonzero for empty input.
  Result whole = Run(input, input.size() + 1, input.size() + 1, false);
  // Sizes range from 1 to 16: mode 0x3F gives pieces of 16 with room 4, and the discarding run
  // swaps them.
  Result pieces = Run(input, 1 + (mode & 15), 1 + (mode >> 4), false);
  Result counted = Run(input, 1 + (mode >> 4), 1 + (mode & 15), true);
  if (whole.state != pieces.state || whole.data != pieces.data ||
      whole.consumed != pieces.consumed || counted.state != whole.state ||
      counted.produced != whole.data.size() || counted.consumed != whole.consumed) {
    std::abort();
  }
  return 0;
}
