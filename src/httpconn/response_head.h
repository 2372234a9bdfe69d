// Response head production as a function of bytes: which fields the
// connection adds, which sent fields it drops, the framing it chooses, and the
// head's byte form. No socket in sight; the response writer feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "httpconn/response_fields.h"

namespace dirserve::httpconn {

// Statuses 100-199, 204 and 304 carry no body.
bool StatusAllowsBody(int status);

// What the head rules need to know about the request.
struct HeadRequest {
  bool is_head = false;               // method exactly "HEAD"
  bool at_least_http11 = true;        // version 1.1 or above (the HTTP/2 preface included)
  bool http10 = false;                // version exactly 1.0
  std::string_view first_connection;  // the request's first Connection value
  std::int64_t body_length = 0;       // 0: no body
  bool awaiting_continue = false;     // marked for continuation and not read to its end
  bool ambiguous_framing = false;     // close after the reply, with Connection: close
};

// Per-response state the head rules read and change.
struct HeadState {
  int status = 200;
  bool handler_finished = false;
  std::int64_t declared_length = -1;  // -1: none
  bool close_after_reply = false;
  bool chunking = false;
  // Set by the first phase of the unread-body rule: Connection: close for every version.
  bool unread_body_too_large = false;
};

// The fields the connection adds (empty / -1 when not added) and the sent fields it drops.
struct HeadAdditions {
  std::string_view date;
  std::int64_t content_length = -1;
  std::string_view content_type;
  std::string_view connection;
  std::string_view transfer_encoding;
  bool drop_content_type = false;
  bool drop_content_length = false;
  bool drop_transfer_encoding = false;
  bool drop_connection = false;
};

// The facts about the sent fields that the rules ask for, gathered in one pass. Names are
// stored in canonical form, so exact comparison matches.
struct SentFacts {
  std::string_view transfer_encoding;  // first values, "" when absent
  std::string_view content_length;
  std::string_view connection;
  bool has_connection = false;
  bool has_content_type = false;
  bool has_date = false;
};
SentFacts GatherSentFacts(const ResponseFields& sent);

// The state the head rules start from once the status is set: the status and the length the
// sent fields declare (the number SetContentLength kept, else plain decimal digits in
// Content-Length, else none).
void StartHead(int status, const ResponseFields& sent, HeadState& state);

// The rules up to the unread-body rule: auto length, HTTP/1.0 keep-alive, the Connection
// rules and continuation. `piece` is the body bytes of the first flush. Returns true when
// the first phase of the unread-body rule must run before AssembleHead.
bool PrepareHead(const HeadRequest& request, const ResponseFields& sent, std::string_view piece,
                 HeadState& state, HeadAdditions& added);
// The same with the facts gathered already.
bool PrepareHead(const HeadRequest& request, const SentFacts& sent_facts, std::string_view piece,
                 HeadState& state, HeadAdditions& added);

// The remaining rules (sniffed Content-Type, bodiless statuses, Date, framing, Connection:
// close). Sorts `sent` by name in place.
void FinishHeadRules(const HeadRequest& request, ResponseFields& sent, std::string_view piece,
                     std::string_view date, HeadState& state, HeadAdditions& added);
// The same with the facts gathered (the sent fields unchanged since).
void FinishHeadRules(const HeadRequest& request, ResponseFields& sent, const SentFacts& sent_facts,
                     std::string_view piece, std::string_view date, HeadState& state,
                     HeadAdditions& added);

// The head's bytes once the rules ran: written into `out` when they fit, and their size either
// way (a size above out.size() means nothing usable was written).
std::size_t WriteHead(const HeadRequest& request, const ResponseFields& sent,
                      const HeadState& state, const HeadAdditions& added, std::span<char> out);

// FinishHeadRules, then the head's bytes appended to `out`.
void AssembleHead(const HeadRequest& request, ResponseFields& sent, std::string_view piece,
                  std::string_view date, HeadState& state, HeadAdditions& added, std::string& out);

// One head's production in the order the writer runs it: the rules up to the unread-body rule
// when made, then (when FirstUnreadBodyPhaseDue() and the body has not ended) the writer's
// first phase of that rule, which may set state.unread_body_too_large, then Assemble.
class HeadProduction {
 public:
  HeadProduction(const HeadRequest& request, ResponseFields& sent, std::string_view piece,
                 HeadState& state);
  bool FirstUnreadBodyPhaseDue() const { return first_phase_due_; }
  // Runs the remaining rules (once) and writes the head into `out` when it fits; returns its
  // size either way, so a caller whose room was too small can ask again with more.
  std::size_t Assemble(std::string_view date, std::span<char> out);
  void Assemble(std::string_view date, std::string& out);

 private:
  HeadRequest request_;
  ResponseFields& sent_;
  SentFacts facts_;  // the sent fields do not change while the head is made
  std::string_view piece_;
  HeadState& state_;
  HeadAdditions added_;
  bool first_phase_due_ = false;
  bool rules_finished_ = false;
};

}  // namespace dirserve::httpconn
