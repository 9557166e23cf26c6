// Lines on standard output that let a developer follow a connection. They never hold a key or a token.
#pragma once

#include <string_view>

namespace wendrel::wire::ConnectionTrace {

// Whether WENDREL_TRACE_CONNECTION was "1" when this was first asked.
bool enabled();
// Does nothing unless enabled. Safe on any thread.
void write(std::string_view tag, std::string_view text);

}  // namespace wendrel::wire::ConnectionTrace
