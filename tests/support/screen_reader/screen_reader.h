// A user of the private desktop, who reads other programs' windows through the accessibility bus and works them
// with real pointer and key events. Whatever waits throws when its patience is over.
#pragma once

#include <functional>

#include "base/fields.h"
#include "support/commands.h"

namespace wendrel::test {

struct Element {
    std::string name;
    std::string role;
    // Its middle, on the screen.
    int x = 0, y = 0;
    bool enabled = false, checked = false, focused = false;
    WENDREL_FIELDS(name, role, x, y, enabled, checked, focused)
};

class ScreenReader {
public:
    using Match = std::function<bool(const Element&)>;
    static constexpr const char* toggle = "check box";

    // Programs that start after this can be read.
    ScreenReader();

    // Waits for such an element. Of several, the last is the one in the newest window.
    Element find(const std::string& description, const Match& match) const;
    Element find(const std::string& name) const;
    Element findLike(const std::string& pattern) const;
    bool shows(const std::string& name) const;
    void awaitGone(const std::string& name) const;

    // Waits until that button or switch is enabled.
    void click(const std::string& name) const;
    // Names as xdotool has them.
    static void press(std::vector<std::string> keys);
    // Presses Tab until that has the focus.
    void tabTo(const std::string& name) const;

private:
    static std::optional<std::vector<Element>> read();

    BackgroundCommand bus_;
};

}  // namespace wendrel::test
