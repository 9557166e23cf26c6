// Lines on standard output that let a developer follow a direct connection. They never hold a key or a token.
#pragma once

#include <fmt/core.h>

namespace wendrel::direct::DirectTrace {

// Whether WENDREL_TRACE_CONNECTION was "1" when this was first asked.
bool enabled();
void write(std::string_view text);

// Safe on any thread. The text is put together only when it will be written.
template <class... Arguments>
void note(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
    if (enabled()) write(fmt::format(format, std::forward<Arguments>(arguments)...));
}

}  // namespace wendrel::direct::DirectTrace
