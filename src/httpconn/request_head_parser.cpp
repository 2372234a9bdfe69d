// Incremental reading of one request head: lines, continuation lines, the rule
// on leading CR/LF after a POST, and the head limit (the count of bytes read
// for a head and what a fault found at the limit is answered with).
#include "httpconn/request_head_parser.h"

#include <cstring>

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
  first_field_line_ = true;
  version_text_is_2_0_ = false;
  counted_ = 0;
  reply_ = {};
  fault_ = HeadFault::kNone;
  too_large_ = false;
  request_ = ParsedRequest{};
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
  while (true) {
    const void* found = scan_from_ < data.size()
                            ? std::memchr(data.data() + scan_from_, '\n', data.size() - scan_from_)
                            : nullptr;
    if (found == nullptr) {
      scan_from_ = data.size();
      // A field is complete as soon as the next line shows it is no continuation.
      if (stage_ == Stage::kFields && field_start_ != kNone && pos_ < data.size() &&
          !IsSpaceOrTab(data[pos_])) {
        return !FinishField(data);
      }
      return false;
    }
    std::size_t next = static_cast<std::size_t>(static_cast<const char*>(found) - data.data()) + 1;
    std::string_view line = StripLineEnd(data.substr(pos_, next - pos_));
    if (stage_ == Stage::kRequestLine) {
      if (!ProcessRequestLine(line)) {
        return true;
      }
      stage_ = Stage::kFields;
    } else if (line.empty()) {
      if (field_start_ != kNone && !FinishField(data)) {
        return true;
      }
      *end = next;
      return true;
    } else if (IsSpaceOrTab(line[0])) {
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
      field_start_ = pos_;
      field_end_ = next;
      field_continued_ = false;
      first_field_line_ = false;
    }
    pos_ = next;
    scan_from_ = next;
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
  std::string_view span = data.substr(field_start_, field_end_ - field_start_);
  field_start_ = kNone;
  if (!field_continued_) {
    return AddFieldLine(TrimTrailingSpaceTab(StripLineEnd(span)));
  }
  // Continuation lines: every piece trimmed at both ends, joined with one space.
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
  return AddFieldLine(joined);
}

bool RequestHeadParser::AddFieldLine(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    RejectMalformed(HeadFault::kFieldWithoutColon);
    return false;
  }
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && name.back() == ' ') {
    name.remove_suffix(1);
  }
  if (name.empty()) {
    return true;
  }
  request_.header.Add(name, TrimLeadingSpaceTab(line.substr(colon + 1)));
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
