// The head rules in their fixed order and the head's byte form.
#include "httpconn/response_head.h"

#include <charconv>
#include <utility>

#include "httpconn/http_text.h"
#include "httpconn/status_reasons.h"
#include "mediatypes/sniff_content_type.h"

namespace dirserve::httpconn {
namespace {

// The facts about the sent fields that the rules ask for, gathered in one pass. Names in the
// map are stored in canonical form, so exact comparison matches.
struct SentFacts {
  std::string_view transfer_encoding;  // first values, "" when absent
  std::string_view content_length;
  std::string_view connection;
  bool has_connection = false;
  bool has_content_type = false;
  bool has_date = false;
};

SentFacts Gather(const HeaderMap& sent) {
  SentFacts f;
  bool te = false;
  bool cl = false;
  for (const HeaderMap::Entry& e : sent.Entries()) {
    const std::string_view n = e.name;  // compares lengths before bytes
    if (n == "Transfer-Encoding") {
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

// Sorts by name in byte order, keeping the order of equal names. Insertion sort: a reply has
// few fields, and it needs no scratch memory.
void SortByName(std::vector<HeaderMap::Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i].name < entries[i - 1].name)) {
      continue;  // already in place: the common case for replies built in order
    }
    HeaderMap::Entry moving = std::move(entries[i]);
    std::size_t j = i;
    while (j > 0 && moving.name < entries[j - 1].name) {
      entries[j] = std::move(entries[j - 1]);
      --j;
    }
    entries[j] = std::move(moving);
  }
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// CR and LF become spaces, then spaces and tabs go from both ends.
void AppendSentValue(std::string& out, std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0;
  std::size_t e = value.size();
  while (b < e && blank(value[b])) {
    ++b;
  }
  while (e > b && blank(value[e - 1])) {
    --e;
  }
  std::size_t at = out.size();
  out.append(value.substr(b, e - b));
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') {
      out[i] = ' ';
    }
  }
}

}  // namespace

bool StatusAllowsBody(int status) {
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

bool PrepareHead(const HeadRequest& request, const HeaderMap& sent, std::string_view piece,
                 HeadState& state, HeadAdditions& added) {
  const bool allows_body = StatusAllowsBody(state.status);
  const SentFacts sent_facts = Gather(sent);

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

void AssembleHead(const HeadRequest& request, HeaderMap& sent, std::string_view piece,
                  std::string_view date, HeadState& state, HeadAdditions& added, std::string& out) {
  const bool allows_body = StatusAllowsBody(state.status);
  const SentFacts sent_facts = Gather(sent);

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
    added.drop_transfer_encoding = true;
  } else if (request.at_least_http11 && sent_facts.transfer_encoding == "identity") {
    state.close_after_reply = true;
  } else if (request.at_least_http11) {
    state.chunking = true;
    added.transfer_encoding = "chunked";
    if (sent_facts.transfer_encoding == "chunked") {
      added.drop_transfer_encoding = true;
    }
  } else {
    state.close_after_reply = true;
    added.drop_transfer_encoding = true;
  }
  if (state.chunking) {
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

  // The head's bytes.
  char line[kStatusLineMax];
  out.append(line, WriteStatusLine(request.at_least_http11, state.status, line));
  SortByName(sent.MutableEntries());
  for (const HeaderMap::Entry& e : sent.Entries()) {
    const std::string_view n = e.name;
    if ((added.drop_content_type && n == "Content-Type") ||
        (added.drop_content_length && n == "Content-Length") ||
        (added.drop_transfer_encoding && n == "Transfer-Encoding") ||
        (added.drop_connection && n == "Connection")) {
      continue;
    }
    out.append(e.name);
    out.append(": ");
    AppendSentValue(out, e.value);
    out.append("\r\n");
  }
  if (!added.date.empty()) {
    AppendField(out, "Date", added.date);
  }
  if (added.content_length >= 0) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, added.content_length);
    AppendField(out, "Content-Length", {digits, static_cast<std::size_t>(r.ptr - digits)});
  }
  if (!added.content_type.empty()) {
    AppendField(out, "Content-Type", added.content_type);
  }
  if (!added.connection.empty()) {
    AppendField(out, "Connection", added.connection);
  }
  if (!added.transfer_encoding.empty()) {
    AppendField(out, "Transfer-Encoding", added.transfer_encoding);
  }
  out.append("\r\n");
}

void StartHead(int status, const HeaderMap& sent, HeadState& state) {
  state.status = status;
  const std::string_view length = sent.Get("Content-Length");
  state.declared_length = -1;
  if (!length.empty() && length.front() >= '0' && length.front() <= '9') {
    state.declared_length = ParseSignedDecimal(length).value_or(-1);
  }
}

HeadProduction::HeadProduction(const HeadRequest& request, HeaderMap& sent, std::string_view piece,
                               HeadState& state)
    : request_(request), sent_(sent), piece_(piece), state_(state) {
  first_phase_due_ = PrepareHead(request_, sent_, piece_, state_, added_);
}

void HeadProduction::Assemble(std::string_view date, std::string& out) {
  AssembleHead(request_, sent_, piece_, date, state_, added_, out);
}

}  // namespace dirserve::httpconn
