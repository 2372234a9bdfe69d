// The If-Range check: whether a Range value still applies to the file.
#pragma once

#include <string_view>

#include "httpconn/request_fields.h"
#include "staticsite/conditionals.h"
#include "staticsite/file_status.h"

namespace dirserve::staticsite {

// Not applicable for methods other than GET and HEAD and without the header;
// satisfied only by a date equal to the modification time in whole seconds
// (an entity tag never matches: this server sends none).
ConditionOutcome IfRangeCheck(std::string_view method, const httpconn::RequestFields& header,
                              ModTime mtime);

}  // namespace dirserve::staticsite
