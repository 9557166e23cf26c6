#pragma once

#include <memory>

#include "platform/system_cursor.h"

namespace wendrel::platform {

// X has no hidden cursor as such: applications set a fully transparent one.
std::unique_ptr<SystemCursor> makeXFixesCursor();

}  // namespace wendrel::platform
