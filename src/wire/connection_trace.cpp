/*
 * Writes tagged lines to standard output when the environment asks for it.
 */
#include "wire/connection_trace.h"

#include <cstdio>

#include <fmt/core.h>

#include "base/text.h"

namespace wendrel::wire {

bool ConnectionTrace::enabled() {
    // Read once, at the first call; later changes have no effect.
    static const bool enabled = environmentValue("WENDREL_TRACE_CONNECTION") == "1";
    return enabled;
}

void ConnectionTrace::write(std::string_view tag, std::string_view text) {
    if (!enabled()) return;
    std::fputs(fmt::format("{} {}\n", tag, text).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace wendrel::wire
