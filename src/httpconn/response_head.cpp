// The head rules in their fixed order and the head's byte form.
#include "httpconn/response_head.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "httpconn/header_names.h"
#include "httpconn/http_text.h"
#include "httpconn/status_reasons.h"
#include "mediatypes/sniff_content_type.h"

namespace dirserve::httpconn {

// Decides which header fields a reply gains or loses and how its end is marked, then turns the
// result into bytes. StartHead seeds HeadState with the status and declared length, PrepareHead
// settles automatic length and connection reuse, FinishHeadRules settles the rest, and WriteHead
// only reads the outcome. The phases pass their decisions on through HeadState and HeadAdditions,
// so they must run in that order on the same objects. Sent fields are never erased: a drop flag
// makes WriteHead skip one, and additions follow the sent fields. HeadProduction ties the phases
// together and lets the writing be repeated.
SentFacts GatherSentFacts(const ResponseFields& sent) {
  SentFacts f;
  bool te = false;
  bool cl = false;
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    const ResponseFields::Field e = sent.At(i);
    const std::string_view n = e.name;  // compares lengths before bytes
    if (n == "Transfer-Encoding") {
      // A flag guards the first value because that value may be empty: with "" followed by
      // "chunked", the fact stays "", which the rules treat like an absent field.
      if (!te) {
        f.transfer_encoding = e.value;
        te = true;
      }
    } else if (n == "Content-Length") {
      if (!cl) {
        f.content_length = e.value;
        cl = true;
      }
    } else if (n == "Connection") {
      if (!f.has_connection) {
        f.connection = e.value;
        f.has_connection = true;
      }
    } else if (n == "Content-Type") {
      f.has_content_type = true;
    } else if (n == "Date") {
      f.has_date = true;
    }
  }
  return f;
}

namespace {

// Whether `bytes` hold a CR or an LF, looked at eight bytes a time (values are mostly free of
// them, and short).
bool HasLineBreak(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto holds = [](std::uint64_t word, char c) {
    // x has a zero byte exactly where word holds c: 0x0D ^ 0x0D is 0x00, and subtracting 0x01
    // borrows to 0xFF, whose high bit survives the mask. A borrow may also mark a byte above a
    // real match, but a word without a match yields zero, so the yes-or-no answer is exact.
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  auto holds_either = [&](const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    return holds(word, '\r') || holds(word, '\n');
  };
  // Below eight bytes the overlapping read at the end would start before the view.
  if (bytes.size() < 8) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
  }
  // The strict bound leaves the last bytes to the overlapping read: for 20 bytes the loop looks at
  // 0-7 and 8-15, then the final read covers 12-19.
  for (std::size_t i = 0; i + 8 < bytes.size(); i += 8) {
    if (holds_either(bytes.data() + i)) {
      return true;
    }
  }
  return holds_either(bytes.data() + bytes.size() - 8);  // the last eight, overlapping
}

// Bytes put into a span, counted past its end so that the caller learns the size it needs.
class HeadBytes {
 public:
  explicit HeadBytes(std::span<char> out) : out_(out) {}
  void Put(std::string_view bytes) {
    // A piece is copied whole or not at all. Once one does not fit, size_ is past the end of the
    // span and stays there, so no later, shorter piece can land after a gap. An empty span
    // therefore just measures.
    if (size_ + bytes.size() <= out_.size() && !bytes.empty()) {
      std::memcpy(out_.data() + size_, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
  }
  void PutField(std::string_view name, std::string_view value) {
    Put(name);
    Put(": ");
    Put(value);
    Put("\r\n");
  }
  // A sent value: CR and LF become spaces, then spaces and tabs go from both ends.
  void PutSentValue(std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0;
    std::size_t e = value.size();
    while (b < e && blank(value[b])) {
      ++b;
    }
    while (e > b && blank(value[e - 1])) {
      --e;
    }
    const std::size_t at = size_;
    Put(value.substr(b, e - b));
    // The copy is patched only if it was really made. Each break becomes one space, so the size
    // matches that of a measuring pass: "a\r\nb" takes four bytes either way.
    if (size_ <= out_.size() && HasLineBreak(value.substr(b, e - b))) {
      for (std::size_t i = at; i < size_; ++i) {
        if (out_[i] == '\r' || out_[i] == '\n') {
          out_[i] = ' ';
        }
      }
    }
  }
  std::size_t Size() const { return size_; }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
};

}  // namespace

bool StatusAllowsBody(int status) {
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

bool PrepareHead(const HeadRequest& request, const ResponseFields& sent, std::string_view piece,
                 HeadState& state, HeadAdditions& added) {
  return PrepareHead(request, GatherSentFacts(sent), piece, state, added);
}

bool PrepareHead(const HeadRequest& request, const SentFacts& sent_facts, std::string_view piece,
                 HeadState& state, HeadAdditions& added) {
  const bool allows_body = StatusAllowsBody(state.status);

  // Auto length: a finished handler whose whole body is this piece.
  if (state.handler_finished && sent_facts.transfer_encoding.empty() &&
      sent_facts.content_length.empty() && allows_body && (!request.is_head || !piece.empty())) {
    state.declared_length = static_cast<std::int64_t>(piece.size());
    added.content_length = state.declared_length;
  }

  // HTTP/1.0 keeps the connection only when it asked for it and the reply's end is known.
  if (request.http10 && HasToken(request.first_connection, "keep-alive") &&
      (request.is_head || state.declared_length >= 0 || !allows_body)) {
    if (!sent_facts.has_connection) {
      added.connection = "keep-alive";
    }
  } else if (!request.at_least_http11 || HasToken(request.first_connection, "close")) {
    state.close_after_reply = true;
  }

  if (sent_facts.connection == "close") {
    state.close_after_reply = true;
  }
  // A client still waiting for 100 Continue has not sent its body; it cannot be skipped.
  if (request.awaiting_continue) {
    state.close_after_reply = true;
  }
  return request.body_length != 0 && !state.close_after_reply;
}

void FinishHeadRules(const HeadRequest& request, ResponseFields& sent, std::string_view piece,
                     std::string_view date, HeadState& state, HeadAdditions& added) {
  FinishHeadRules(request, sent, GatherSentFacts(sent), piece, date, state, added);
}

void FinishHeadRules(const HeadRequest& request, ResponseFields& sent, const SentFacts& sent_facts,
                     std::string_view piece, std::string_view date, HeadState& state,
                     HeadAdditions& added) {
  const bool allows_body = StatusAllowsBody(state.status);

  // Here the sent Connection is replaced even if it already says close, and HTTP/1.0 is told too,
  // unlike in the general close rule further down.
  if (state.unread_body_too_large) {
    state.close_after_reply = true;
    added.drop_connection = true;
    added.connection = "close";
  }
  // Marked only now, so that the body is read as for any other request; the connection just
  // goes no further.
  if (request.ambiguous_framing) {
    state.close_after_reply = true;
  }

  if (allows_body) {
    if (!sent_facts.has_content_type && sent_facts.transfer_encoding.empty() && !piece.empty()) {
      added.content_type = mediatypes::SniffContentType(piece);
    }
  } else {
    if (state.status == 304) {
      added.drop_content_type = true;
    }
    added.drop_content_length = true;
    added.drop_transfer_encoding = true;
  }

  if (!sent_facts.has_date) {
    added.date = date;
  }

  if (request.is_head || !allows_body) {
    // No body follows, so no framing.
  } else if (state.declared_length >= 0) {
    // The order of these branches matters: a known length wins over any sent Transfer-Encoding, so
    // the two framings never go out together.
    added.drop_transfer_encoding = true;
  } else if (request.at_least_http11 && sent_facts.transfer_encoding == "identity") {
    state.close_after_reply = true;
  } else if (request.at_least_http11) {
    state.chunking = true;
    added.transfer_encoding = "chunked";
    // Only a sent "chunked" is dropped, to avoid saying it twice; another coding stays as its own
    // field beside the added one.
    if (sent_facts.transfer_encoding == "chunked") {
      added.drop_transfer_encoding = true;
    }
  } else {
    state.close_after_reply = true;
    added.drop_transfer_encoding = true;
  }
  if (state.chunking) {
    // A Content-Length can still be present here when its text gave no number, such as "abc", and
    // it must not accompany chunked framing.
    added.drop_content_length = true;
  }

  if (state.close_after_reply && !HasToken(sent_facts.connection, "close")) {
    added.drop_connection = true;
    // Said on every version after ambiguous framing, for the front end that read it its way;
    // it replaces an HTTP/1.0 keep-alive.
    if (request.at_least_http11 || request.ambiguous_framing) {
      added.connection = "close";
    }
  }

  // Sorting sets the order in which WriteHead emits the sent fields; the added ones come after
  // them in an order of their own.
  sent.SortByName();
}

std::size_t WriteHead(const HeadRequest& request, const ResponseFields& sent,
                      const HeadState& state, const HeadAdditions& added, std::span<char> out) {
  HeadBytes head(out);
  char line[kStatusLineMax];
  head.Put({line, WriteStatusLine(request.at_least_http11, state.status, line)});
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    const ResponseFields::Field e = sent.At(i);
    const std::string_view n = e.name;
    if ((added.drop_content_type && n == "Content-Type") ||
        (added.drop_content_length && n == "Content-Length") ||
        (added.drop_transfer_encoding && n == "Transfer-Encoding") ||
        (added.drop_connection && n == "Connection")) {
      continue;
    }
    head.Put(e.name);
    head.Put(": ");
    head.PutSentValue(e.value);
    head.Put("\r\n");
  }
  if (!added.date.empty()) {
    head.PutField("Date", added.date);
  }
  if (added.content_length >= 0) {
    // 24 characters hold any 64-bit number, so the conversion cannot run out of room. It writes no
    // terminator, hence the length taken from r.ptr.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, added.content_length);
    head.PutField("Content-Length", {digits, static_cast<std::size_t>(r.ptr - digits)});
  }
  if (!added.content_type.empty()) {
    head.PutField("Content-Type", added.content_type);
  }
  if (!added.connection.empty()) {
    head.PutField("Connection", added.connection);
  }
  if (!added.transfer_encoding.empty()) {
    head.PutField("Transfer-Encoding", added.transfer_encoding);
  }
  head.Put("\r\n");
  return head.Size();
}

void AssembleHead(const HeadRequest& request, ResponseFields& sent, std::string_view piece,
                  std::string_view date, HeadState& state, HeadAdditions& added, std::string& out) {
  FinishHeadRules(request, sent, piece, date, state, added);
  const std::size_t at = out.size();
  // The empty span makes this a measuring pass. Nothing may change between the two calls, or the
  // second would not fill the room exactly. Bytes already in `out` stay in front.
  const std::size_t size = WriteHead(request, sent, state, added, {});
  out.resize(at + size);
  WriteHead(request, sent, state, added, {out.data() + at, size});
}

void StartHead(int status, const ResponseFields& sent, HeadState& state) {
  state.status = status;
  state.declared_length = -1;
  if (const std::optional<std::int64_t> kept = sent.ContentLength()) {
    state.declared_length = *kept;
    return;
  }
  const std::string_view length = sent.Get("Content-Length");
  // Requiring a leading digit turns away signed or padded text such as "+5" before parsing; it
  // then counts as no declared length, as does text the parser rejects.
  if (!length.empty() && length.front() >= '0' && length.front() <= '9') {
    state.declared_length = ParseSignedDecimal(length).value_or(-1);
  }
}

// StartHead must have run on `state` before this, because PrepareHead reads the declared length.
// `sent` and `state` are held by reference and `piece` as a view, so all three must outlive the
// last Assemble.
HeadProduction::HeadProduction(const HeadRequest& request, ResponseFields& sent,
                               std::string_view piece, HeadState& state)
    : request_(request), sent_(sent), facts_(GatherSentFacts(sent)), piece_(piece), state_(state) {
  first_phase_due_ = PrepareHead(request_, facts_, piece_, state_, added_);
}

std::size_t HeadProduction::Assemble(std::string_view date, std::span<char> out) {
  // The rules run on the first call only, so its `date` is the one written and its bytes must stay
  // valid for later calls, whose own `date` is ignored.
  if (!rules_finished_) {
    FinishHeadRules(request_, sent_, facts_, piece_, date, state_, added_);
    rules_finished_ = true;
  }
  return WriteHead(request_, sent_, state_, added_, out);
}

void HeadProduction::Assemble(std::string_view date, std::string& out) {
  const std::size_t at = out.size();
  const std::size_t size = Assemble(date, std::span<char>());
  out.resize(at + size);
  Assemble(date, std::span<char>(out.data() + at, size));
}

}  // namespace dirserve::httpconn
