// The plain text of the desktop's clipboard. Any thread may call; only `text` waits for another application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wendrel::platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Never negative, and grows with every new content, ours included.
    virtual std::int64_t changeCount() = 0;
    // Valid UTF-8. Nothing when there is no text, when it is longer, or when its owner does not answer in time.
    virtual std::optional<std::string> text(std::size_t maximumBytes) = 0;
    // On success, other applications can paste the text and `changeCount` includes the change.
    virtual bool setText(std::string text) = 0;
};

}  // namespace wendrel::platform
