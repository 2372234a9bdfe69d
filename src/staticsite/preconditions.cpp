// Preconditions: entity tags and entity-tag lists as read from request
// headers, then If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since and, for the Range value, If-Range, in that order.
#include "staticsite/preconditions.h"

#include <cstdint>
#include <optional>

#include "httpconn/http_date.h"

namespace dirserve::staticsite {
namespace {
bool IsTagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

bool IsListSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The written date drops the fraction, so "not after the date" means "before
// the date plus one second": whole seconds decide.
bool NotAfter(ModTime mtime, std::int64_t date) { return mtime.sec <= date; }

// Whether the file was not modified after the date in the header `name`; nothing when the
// header is absent or no date, or the file has no modification time: the condition then
// does not apply.
std::optional<bool> NotModifiedAfterDateIn(const httpconn::RequestFields& header,
                                           httpconn::KnownField name, ModTime mtime) {
  const std::string_view value = header.Get(name);
  if (value.empty() || mtime.IsUnset()) {
    return std::nullopt;
  }
  const auto date = httpconn::ParseHttpDate(value);
  if (!date) {
    return std::nullopt;
  }
  return NotAfter(mtime, *date);
}

ConditionOutcome IfMatchCheck(const httpconn::RequestFields& header) {
  const std::string_view value = header.Get(httpconn::KnownField::kIfMatch);
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  return ScanEntityTagList(value) == TagListEnd::kStar ? ConditionOutcome::kSatisfied
                                                       : ConditionOutcome::kFailed;
}

ConditionOutcome IfUnmodifiedSinceCheck(const httpconn::RequestFields& header, ModTime mtime) {
  const std::optional<bool> unmodified =
      NotModifiedAfterDateIn(header, httpconn::KnownField::kIfUnmodifiedSince, mtime);
  if (!unmodified) {
    return ConditionOutcome::kNotApplicable;
  }
  return *unmodified ? ConditionOutcome::kSatisfied : ConditionOutcome::kFailed;
}

// Failed means "a listed tag matches": only "*" can.
ConditionOutcome IfNoneMatchCheck(const httpconn::RequestFields& header) {
  const std::string_view value = header.Get(httpconn::KnownField::kIfNoneMatch);
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  return ScanEntityTagList(value) == TagListEnd::kStar ? ConditionOutcome::kFailed
                                                       : ConditionOutcome::kSatisfied;
}

}  // namespace

std::size_t EntityTagLength(std::string_view text) {
  std::size_t i = text.starts_with("W/") ? 2 : 0;
  if (i >= text.size() || text[i] != '"') {
    return 0;
  }
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      return i + 1;
    }
    if (!IsTagChar(c)) {
      return 0;
    }
  }
  return 0;
}

std::string_view TrimListSpace(std::string_view text) {
  while (!text.empty() && IsListSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsListSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

TagListEnd ScanEntityTagList(std::string_view value) {
  for (;;) {
    value = TrimListSpace(value);
    if (value.empty()) {
      return TagListEnd::kExhausted;
    }
    if (value.front() == ',') {
      value.remove_prefix(1);
      continue;
    }
    if (value.front() == '*') {
      return TagListEnd::kStar;
    }
    const std::size_t n = EntityTagLength(value);
    if (n == 0) {
      return TagListEnd::kMalformed;
    }
    // A tag read here would be compared with the file's; it has none.
    value.remove_prefix(n);
  }
}

ModifiedOutcome IfModifiedSinceTest(std::string_view method, const httpconn::RequestFields& header,
                                    ModTime mtime) {
  if (!IsGetOrHead(method)) {
    return ModifiedOutcome::kNotApplicable;
  }
  const std::optional<bool> unmodified =
      NotModifiedAfterDateIn(header, httpconn::KnownField::kIfModifiedSince, mtime);
  if (!unmodified) {
    return ModifiedOutcome::kNotApplicable;
  }
  return *unmodified ? ModifiedOutcome::kNotModified : ModifiedOutcome::kModified;
}

ModifiedOutcome IfModifiedSinceTest(const httpconn::ParsedRequest& request, ModTime mtime) {
  return IfModifiedSinceTest(request.method, request.header, mtime);
}

ConditionOutcome IfRangeCheck(std::string_view method, const httpconn::RequestFields& header,
                              ModTime mtime) {
  if (method != "GET" && method != "HEAD") {
    return ConditionOutcome::kNotApplicable;
  }
  const std::string_view value = header.Get(httpconn::KnownField::kIfRange);
  if (value.empty()) {
    return ConditionOutcome::kNotApplicable;
  }
  // Anything after a leading entity tag is ignored; the tag is compared
  // strongly with the file's, and files carry none.
  if (EntityTagLength(TrimListSpace(value)) != 0) {
    return ConditionOutcome::kFailed;
  }
  if (mtime.IsZeroInstant()) {
    return ConditionOutcome::kFailed;
  }
  const auto date = httpconn::ParseHttpDate(value);
  // ModTime::sec already counts whole seconds rounded down.
  if (!date || *date != mtime.sec) {
    return ConditionOutcome::kFailed;
  }
  return ConditionOutcome::kSatisfied;
}

void NotModifiedReply(httpconn::Reply& reply) {
  reply.header.Del("Content-Type");
  reply.header.Del("Content-Length");
  reply.status = 304;
}

PreconditionDecision DecidePreconditions(std::string_view method,
                                         const httpconn::RequestFields& header, ModTime mtime) {
  ConditionOutcome first = IfMatchCheck(header);
  if (first == ConditionOutcome::kNotApplicable) {
    first = IfUnmodifiedSinceCheck(header, mtime);
  }
  if (first == ConditionOutcome::kFailed) {
    return {PreconditionVerdict::kPreconditionFailed, {}};
  }

  const ConditionOutcome none_match = IfNoneMatchCheck(header);
  if (none_match == ConditionOutcome::kFailed) {
    return {IsGetOrHead(method) ? PreconditionVerdict::kNotModified
                                : PreconditionVerdict::kPreconditionFailed,
            {}};
  }
  // If-Modified-Since counts only when If-None-Match is absent.
  if (none_match == ConditionOutcome::kNotApplicable &&
      IfModifiedSinceTest(method, header, mtime) == ModifiedOutcome::kNotModified) {
    return {PreconditionVerdict::kNotModified, {}};
  }

  std::string_view range = header.Get(httpconn::KnownField::kRange);
  if (!range.empty() && IfRangeCheck(method, header, mtime) == ConditionOutcome::kFailed) {
    range = {};
  }
  return {PreconditionVerdict::kProceed, range};
}

PreconditionResult EvaluatePreconditions(const httpconn::ParsedRequest& request,
                                         httpconn::Reply& reply, ModTime mtime) {
  const PreconditionDecision d = DecidePreconditions(request.method, request.header, mtime);
  switch (d.verdict) {
    case PreconditionVerdict::kProceed:
      return {false, d.range_value};
    case PreconditionVerdict::kNotModified:
      NotModifiedReply(reply);
      return {true, {}};
    case PreconditionVerdict::kPreconditionFailed:
      reply.status = 412;
      return {true, {}};
  }
  return {true, {}};
}

}  // namespace dirserve::staticsite
