// RequestHeadParser: turns the bytes of one request head, fed in any pieces,
// into a ParsedRequest or the fixed reply that rejects it with its fault. It
// also keeps the head limit: the caller reports the bytes it reads for the
// head and reads no more than the parser allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "httpconn/head_fault.h"
#include "httpconn/line_scan.h"
#include "httpconn/parsed_request.h"

namespace dirserve::httpconn {

inline constexpr std::size_t kRequestHeadLimit = 1052672;

enum class HeadStatus { kNeedMore, kComplete, kSilentClose, kRejected };

class RequestHeadParser {
 public:
  // Starts a new head. `after_post`: the previous request on this connection had the method
  // exactly "POST" (then up to four leading CR/LF bytes are dropped once four bytes are there
  // or the stream ended).
  void Reset(bool after_post);
  // Takes bytes of the head from the front of `input`; returns how many it took. Never takes a
  // byte past the empty line that ends the head (those stay in the caller's buffer as body or
  // next request). Returns 0 once Status() is no longer kNeedMore.
  std::size_t Feed(std::string_view input);
  // The caller took `bytes` more bytes from the connection for this head (whether or not they
  // were fed yet). Once the count reaches kRequestHeadLimit, a fault of the request line,
  // target, header block or body framing found from then on (in the bytes of the read that
  // reached it, or at the end of input) is answered with the 431; the version and acceptance
  // checks keep their own replies.
  void CountRead(std::size_t bytes);
  // How many more bytes the caller may read for this head; 0 once the limit is reached.
  std::size_t ReadAllowance() const;
  // No more bytes will come for this head: the peer ended the stream, or the read allowance is
  // used up (then a head that has begun is too large, whatever was wrong with it; bytes
  // dropped under the POST rule alone cannot reach the limit).
  void EndOfInput();
  HeadStatus Status() const;
  // kComplete: the request, with every rule of request line, target, headers, body framing,
  // version check and acceptance checks applied and Host removed from the header fields:
  // taken, or in place (valid until the next Reset).
  ParsedRequest TakeRequest();
  ParsedRequest& Request() { return request_; }
  // kRejected: the exact bytes of the fixed reply (plain 400, 400 with reason, or 431) and
  // whether it is the 431 (then: flush, half-close, wait 500 ms, close) or a 400 (close at once).
  std::string_view RejectionReply() const;
  bool RejectedAsTooLarge() const;
  // kRejected: the rule that rejected the head (kAcceptance: the reply names the reason).
  HeadFault Fault() const { return fault_; }

 private:
  enum class Stage { kPostPrefix, kRequestLine, kFields };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Works through the complete lines of `data` from pos_; true once the head has ended (then
  // *end is the offset just past its empty line) or a fault has been found.
  bool ProcessLines(std::string_view data, std::size_t* end);
  bool ProcessRequestLine(std::string_view line);
  bool FinishField(std::string_view data);
  // `colon`: the offset of the line's first colon (npos: none); `may_hold_control`: false when
  // the value is known to hold no control byte; `readable`: the bytes from the line's start on
  // that may be read.
  bool AddFieldLine(std::string_view line, std::size_t colon, bool may_hold_control,
                    std::size_t readable);
  void Complete();
  void Reject(HeadFault fault, std::string_view reply, bool too_large);
  // A fault of the request line, target, header block or framing: the plain 400, or the 431 once
  // the head limit is reached.
  void RejectMalformed(HeadFault fault);
  void DropProcessedBytes();
  void ShiftOffsets(std::size_t base);

  HeadStatus status_ = HeadStatus::kNeedMore;
  Stage stage_ = Stage::kRequestLine;
  bool saw_request_byte_ = false;
  std::size_t post_dropped_ = 0;  // CR/LF dropped under the rule for heads after a POST
  // Bytes of a head that spans several Feed calls, from the first line not yet processed on.
  std::string head_;
  std::size_t pos_ = 0;              // start of the first line not yet processed
  std::size_t scan_from_ = 0;        // where the search for the next LF resumes
  std::size_t field_start_ = kNone;  // the field line (and continuations) not yet finished
  std::size_t field_end_ = 0;
  bool field_continued_ = false;
  // Of the unfinished field's first line, from the line scan: its colon (from the line's start)
  // and whether a control byte may follow it.
  std::size_t field_colon_ = kNone;
  bool field_may_hold_control_ = true;
  LineScan scan_;  // the line from pos_ on, scanned up to scan_from_
  bool first_field_line_ = true;
  bool version_text_is_2_0_ = false;
  std::size_t counted_ = 0;  // bytes the caller read for this head
  std::string_view reply_;
  HeadFault fault_ = HeadFault::kNone;
  bool too_large_ = false;
  ParsedRequest request_;
};

// kSilentClose: the stream ended before any byte of a new request (CR/LF dropped by the POST
// rule do not count): no reply, close.

}  // namespace dirserve::httpconn
