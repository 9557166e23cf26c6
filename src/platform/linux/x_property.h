// Text in a property of a window, such as the records that outlive a process. For source files of this folder only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// Nothing when the window has no such property, or is gone.
std::optional<std::string> readTextProperty(Display* display, Window window, Atom name);
void writeTextProperty(Display* display, Window window, Atom name, std::string_view text);

}  // namespace wendrel::platform
