#pragma once

#include <optional>

#include "base/signal.h"

namespace wendrel::host {

// A passing message in a line that others write too. Withdrawing it brings back what it covered, unless somebody has
// written there since.
template <class Text>
class Notice {
public:
    explicit Notice(Published<Text>& line) : line_(line) {}

    void show(Text text) {
        if (!showing()) covered_ = line_();
        shown_ = text;
        line_ = std::move(text);
    }

    void withdraw() {
        if (showing()) line_ = covered_;
        shown_.reset();
    }

private:
    bool showing() const { return shown_ && *shown_ == line_(); }

    Published<Text>& line_;
    std::optional<Text> shown_;
    Text covered_;
};

}  // namespace wendrel::host
