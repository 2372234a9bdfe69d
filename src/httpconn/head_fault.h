// HeadFault: why the head parser rejected a head, one value a rule, so a
// caller or a test can tell which rule fired and not only which reply went out.
#pragma once

namespace dirserve::httpconn {

enum class HeadFault {
  kNone,
  kRequestLineShape,   // not method SP target SP version
  kMethod,             // empty or not a token
  kTarget,             // the request target's rules
  kVersion,            // not "HTTP/" major "." minor within range
  kContinuationFirst,  // the first field line begins with space or tab
  kFieldWithoutColon,  // a field line has no colon
  kUnfinished,         // the input ended before the empty line that ends the head
  kTransferEncoding,   // a Transfer-Encoding list other than chunked once, or identity
  kContentLength,      // differing or malformed Content-Length values
  kLengthOnHead,       // a HEAD request declares a body length other than 0
  kTrailer,            // Trailer names a framing field, or comes without chunking
  kAcceptance,         // the version or an acceptance check: a 400 with its reason
};

}  // namespace dirserve::httpconn
