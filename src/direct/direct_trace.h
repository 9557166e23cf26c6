// Lines on standard output that let a developer follow a direct connection. They never hold a key or a token.
#pragma once

#include <fmt/core.h>

#include "wire/connection_trace.h"

namespace wendrel::direct::DirectTrace {

using wire::ConnectionTrace::enabled;

// Safe on any thread. The text is put together only when it will be written.
template <class... Arguments>
void note(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
    if (enabled())
        wire::ConnectionTrace::write("DIRECT_CHECK", fmt::format(format, std::forward<Arguments>(arguments)...));
}

}  // namespace wendrel::direct::DirectTrace
