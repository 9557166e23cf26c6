#pragma once

#include "platform/system_cursor.h"

namespace wendrel::test {

struct FakeCursor final : platform::SystemCursor {
    std::optional<platform::Point> location() override { return at; }
    bool isHidden() override { return hidden; }
    std::optional<platform::CursorImage> image() override { return picture; }

    platform::Point at{600, 300};
    bool hidden = false;
    std::optional<platform::CursorImage> picture;
};

}  // namespace wendrel::test
