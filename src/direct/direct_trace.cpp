#include "direct/direct_trace.h"

#include <cstdio>

#include "base/text.h"

namespace wendrel::direct {

bool DirectTrace::enabled() {
    static const bool enabled = environmentValue("WENDREL_TRACE_CONNECTION") == "1";
    return enabled;
}

void DirectTrace::write(std::string_view text) {
    std::fputs(fmt::format("DIRECT_CHECK {}\n", text).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace wendrel::direct
