// Incremental reading of one request head: lines, continuation lines, the rule
// on leading CR/LF after a POST, and the head limit (the count of bytes read
// for a head and what a fault found at the limit is answered with).
#include "httpconn/request_head_parser.h"

#include "httpconn/connection_error_reply.h"
#include "httpconn/http_text.h"
#include "httpconn/request_checks.h"
#include "httpconn/request_target.h"

namespace dirserve::httpconn {
namespace {

// A head spanning several reads keeps at most this much buffer between requests.
constexpr std::size_t kKeptCapacity = 8192;
constexpr std::size_t kPostPrefixLimit = 4;

std::string_view StripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// The size of `line` without the spaces and tabs at its end.
inline std::size_t TrimmedSize(const char* line, std::size_t size) {
  while (size > 0 && IsSpaceOrTab(line[size - 1])) {
    --size;
  }
  return size;
}

}  // namespace

void RequestHeadParser::Reset(bool after_post) {
  status_ = HeadStatus::kNeedMore;
  stage_ = after_post ? Stage::kPostPrefix : Stage::kRequestLine;
  saw_request_byte_ = false;
  post_dropped_ = 0;
  head_.clear();
  if (head_.capacity() > kKeptCapacity) {
    std::string().swap(head_);
  }
  pos_ = 0;
  scan_from_ = 0;
  field_start_ = kNone;
  field_end_ = 0;
  field_continued_ = false;
  field_colon_ = kNone;
  field_may_hold_control_ = true;
  scan_.Restart();
  first_field_line_ = true;
  version_text_is_2_0_ = false;
  counted_ = 0;
  reply_ = {};
  fault_ = HeadFault::kNone;
  too_large_ = false;
  request_.Clear();
}

std::size_t RequestHeadParser::Feed(std::string_view input) {
  if (status_ != HeadStatus::kNeedMore) {
    return 0;
  }
  std::size_t taken = 0;
  if (stage_ == Stage::kPostPrefix) {
    while (taken < input.size() && post_dropped_ < kPostPrefixLimit &&
           (input[taken] == '\r' || input[taken] == '\n')) {
      ++taken;
      ++post_dropped_;
    }
    if (taken == input.size() && post_dropped_ < kPostPrefixLimit) {
      return taken;
    }
    stage_ = Stage::kRequestLine;
  }
  std::string_view rest = input.substr(taken);
  if (rest.empty()) {
    return taken;
  }
  saw_request_byte_ = true;

  std::size_t end = 0;
  if (head_.empty()) {
    // Nothing held back: work on the caller's bytes and copy only what stays incomplete.
    if (ProcessLines(rest, &end)) {
      if (status_ != HeadStatus::kNeedMore) {
        return input.size();
      }
      Complete();
      return taken + end;
    }
    // Keep only the unfinished field and line.
    std::size_t base = field_start_ != kNone ? field_start_ : pos_;
    head_.assign(rest.substr(base));
    ShiftOffsets(base);
    return input.size();
  }
  std::size_t held = head_.size();
  head_.append(rest);
  if (ProcessLines(head_, &end)) {
    // The fields are in the request's store now: a large held line is not kept beside them
    // while the request is served.
    head_.clear();
    if (head_.capacity() > kKeptCapacity) {
      std::string().swap(head_);
    }
    if (status_ != HeadStatus::kNeedMore) {
      return input.size();
    }
    Complete();
    return taken + (end - held);
  }
  DropProcessedBytes();
  return input.size();
}

void RequestHeadParser::CountRead(std::size_t bytes) {
  counted_ += bytes < ReadAllowance() ? bytes : ReadAllowance();
}

std::size_t RequestHeadParser::ReadAllowance() const { return kRequestHeadLimit - counted_; }

void RequestHeadParser::EndOfInput() {
  if (status_ != HeadStatus::kNeedMore) {
    return;
  }
  if (!saw_request_byte_) {
    status_ = HeadStatus::kSilentClose;
  } else {
    // A cut-off request line counts as complete, but the header block never ended. Once the
    // limit is hit, whatever was wrong with the head, it is reported as too large.
    RejectMalformed(HeadFault::kUnfinished);
  }
}

HeadStatus RequestHeadParser::Status() const { return status_; }

ParsedRequest RequestHeadParser::TakeRequest() { return std::move(request_); }

std::string_view RequestHeadParser::RejectionReply() const { return reply_; }

bool RequestHeadParser::RejectedAsTooLarge() const { return too_large_; }

bool RequestHeadParser::ProcessLines(std::string_view data, std::size_t* end) {
  const char* const bytes = data.data();
  const std::size_t size = data.size();
  while (true) {
    const std::size_t lf = scan_.Scan(bytes, pos_, scan_from_, size);
    if (lf == LineScan::kNone) {
      // A field is complete as soon as the next line shows it is no continuation.
      if (stage_ == Stage::kFields && field_start_ != kNone && pos_ < size &&
          !IsSpaceOrTab(bytes[pos_])) {
        return !FinishField(data);
      }
      return false;
    }
    const std::size_t next = lf + 1;
    // The line without its LF and a CR right before it.
    const std::size_t line_size = lf - pos_ - (lf > pos_ && bytes[lf - 1] == '\r' ? 1 : 0);
    if (stage_ == Stage::kRequestLine) {
      if (!ProcessRequestLine({bytes + pos_, line_size})) {
        return true;
      }
      stage_ = Stage::kFields;
    } else if (line_size == 0) {
      if (field_start_ != kNone && !FinishField(data)) {
        return true;
      }
      *end = next;
      return true;
    } else if (IsSpaceOrTab(bytes[pos_])) {
      if (first_field_line_) {
        RejectMalformed(HeadFault::kContinuationFirst);
        return true;
      }
      field_end_ = next;
      field_continued_ = true;
    } else {
      if (field_start_ != kNone && !FinishField(data)) {
        return true;
      }
      first_field_line_ = false;
      if (next < size && !IsSpaceOrTab(bytes[next])) {
        // The next line's first byte shows no continuation: the field is finished at once.
        if (!AddFieldLine({bytes + pos_, TrimmedSize(bytes + pos_, line_size)}, scan_.Colon(),
                          scan_.ControlAfterColon(), size - pos_)) {
          return true;
        }
      } else {
        field_start_ = pos_;
        field_end_ = next;
        field_continued_ = false;
        field_colon_ = scan_.Colon();
        field_may_hold_control_ = scan_.ControlAfterColon();
      }
    }
    pos_ = next;
    scan_from_ = next;
    scan_.Restart();
  }
}

bool RequestHeadParser::ProcessRequestLine(std::string_view line) {
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    RejectMalformed(HeadFault::kRequestLineShape);
    return false;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view version = line.substr(sp2 + 1);
  HeadFault fault = HeadFault::kNone;
  if (method.empty() || !kTokenBytes.All(method)) {
    fault = HeadFault::kMethod;
  } else {
    // Method and target are copied once, into the head's store; the rest views them.
    const std::string_view kept = request_.header.Keep(line.substr(0, sp2));
    request_.method = kept.substr(0, sp1);
    request_.method_kind = MethodOf(request_.method);
    request_.target = kept.substr(sp1 + 1);
    if (!ParseRequestTarget(request_.method, request_.target, request_)) {
      fault = HeadFault::kTarget;
    } else if (!ParseHttpVersion(version, request_.version_major, request_.version_minor)) {
      fault = HeadFault::kVersion;
    }
  }
  if (fault != HeadFault::kNone) {
    RejectMalformed(fault);
    return false;
  }
  version_text_is_2_0_ = version == "HTTP/2.0";
  return true;
}

bool RequestHeadParser::FinishField(std::string_view data) {
  const std::size_t start = field_start_;
  field_start_ = kNone;
  if (!field_continued_) {
    // The line without its LF, a CR right before it and the spaces and tabs before those; the
    // line scan found the colon and whether the value may hold a control byte.
    const char* line = data.data() + start;
    std::size_t size = field_end_ - start - 1;
    if (size > 0 && line[size - 1] == '\r') {
      --size;
    }
    return AddFieldLine({line, TrimmedSize(line, size)}, field_colon_, field_may_hold_control_,
                        data.size() - start);
  }
  // Continuation lines: every piece trimmed at both ends, joined with one space.
  std::string_view span = data.substr(start, field_end_ - start);
  std::string joined;
  joined.reserve(span.size());
  bool first = true;
  while (!span.empty()) {
    std::size_t lf = span.find('\n');
    std::size_t cut = lf == std::string_view::npos ? span.size() : lf + 1;
    if (!first) {
      joined.push_back(' ');
    }
    first = false;
    joined.append(TrimLeadingSpaceTab(TrimTrailingSpaceTab(StripLineEnd(span.substr(0, cut)))));
    span.remove_prefix(cut);
  }
  return AddFieldLine(joined, joined.find(':'), true, joined.size());
}

inline bool RequestHeadParser::AddFieldLine(std::string_view line, std::size_t colon,
                                            bool may_hold_control, std::size_t readable) {
  if (colon == std::string_view::npos) {
    RejectMalformed(HeadFault::kFieldWithoutColon);
    return false;
  }
  const char* bytes = line.data();
  std::size_t name_size = colon;
  while (name_size > 0 && bytes[name_size - 1] == ' ') {
    --name_size;
  }
  if (name_size == 0) {
    return true;
  }
  std::size_t value_start = colon + 1;
  while (value_start < line.size() && IsSpaceOrTab(bytes[value_start])) {
    ++value_start;
  }
  request_.header.AddFieldOfLine({bytes, name_size},
                                 {bytes + value_start, line.size() - value_start}, may_hold_control,
                                 readable);
  return true;
}

void RequestHeadParser::Complete() {
  if (const HeadFault fault = ApplyBodyFraming(request_); fault != HeadFault::kNone) {
    RejectMalformed(fault);
    return;
  }
  if (auto reason = CheckAcceptance(request_, version_text_is_2_0_)) {
    Reject(HeadFault::kAcceptance, BadRequestReply(*reason), false);
    return;
  }
  status_ = HeadStatus::kComplete;
}

void RequestHeadParser::Reject(HeadFault fault, std::string_view reply, bool too_large) {
  status_ = HeadStatus::kRejected;
  fault_ = fault;
  reply_ = reply;
  too_large_ = too_large;
}

void RequestHeadParser::RejectMalformed(HeadFault fault) {
  if (ReadAllowance() == 0) {
    Reject(fault, TooLargeReply(), true);
  } else {
    Reject(fault, BadRequestReply(), false);
  }
}

void RequestHeadParser::DropProcessedBytes() {
  std::size_t base = field_start_ != kNone ? field_start_ : pos_;
  if (base == 0) {
    return;
  }
  head_.erase(0, base);
  ShiftOffsets(base);
}

void RequestHeadParser::ShiftOffsets(std::size_t base) {
  pos_ -= base;
  scan_from_ -= base;
  if (field_start_ != kNone) {
    field_start_ -= base;
    field_end_ -= base;
  }
}

}  // namespace dirserve::httpconn
