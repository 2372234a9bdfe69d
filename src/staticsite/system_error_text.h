// The system error text of the static file service's messages: the listener's
// one implementation, under the name the handlers use.
#pragma once

#include "listener/system_error_text.h"

namespace dirserve::staticsite {

using listener::SystemErrorText;

}  // namespace dirserve::staticsite
