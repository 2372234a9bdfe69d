// ErrorResponse: the plain-text error reply (its two fixed fields, the status
// and the message with a line feed as body) shared by every failure of the
// static file service.
#include "staticsite/error_response.h"

#include <string>

namespace dirserve::staticsite {

void ErrorResponse(httpconn::Reply& reply, std::string_view message, int status) {
  reply.header.Set("Content-Type", "text/plain; charset=utf-8");
  reply.header.Set("X-Content-Type-Options", "nosniff");
  reply.status = status;
  reply.text.reserve(message.size() + 1);
  reply.text.assign(message);
  reply.text.push_back('\n');
  reply.piece = httpconn::BodyPiece::Bytes(reply.text);
}

}  // namespace dirserve::staticsite
