// The log line for an unexpected fault while a request was handled.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace dirserve::httpconn {

inline constexpr std::size_t kFaultTraceLimit = 65536;

// "http: panic serving <peer>: <description>\n<trace>" with the trace cut to kFaultTraceLimit.
std::string FaultLine(std::string_view peer, std::string_view description, std::string_view trace);

// The description of a caught exception.
std::string DescribeException(const std::exception_ptr& fault);

// A trace of the calling thread's stack, at most kFaultTraceLimit bytes.
std::string CurrentTrace();

// Writes the fault line of the exception being handled to the ServerLog.
void LogFault(std::string_view peer, const std::exception_ptr& fault);

}  // namespace dirserve::httpconn
