/*
 * Reads the windows of other programs by running a Python script afresh for each look and decoding
 * its JSON, and works them through xdotool. The find methods share one waiting loop, on which
 * clicking and tabbing build. The accessibility bus launcher is held as a member, so it belongs to
 * the reader's lifetime.
 */
#include "support/screen_reader/screen_reader.h"

#include <algorithm>
#include <regex>

#include "base/json.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    if (runCommand(arguments).status != 0) throw std::runtime_error("xdotool failed.");
}

}  // namespace

ScreenReader::ScreenReader()
    : bus_({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1", "--screen-reader=1"}) {
    // The launcher runs in the background, so this waits up to 20 seconds for its name to appear
    // on the session bus.
    if (runCommand({"gdbus", "wait", "--session", "--timeout", "20", "org.a11y.Bus"}).status != 0) {
        throw std::runtime_error("The accessibility bus did not start.");
    }
}

// Output that does not decode gives no value, which the callers take as a reason to look again.
std::optional<std::vector<Element>> ScreenReader::read() {
    return decodeJson<std::vector<Element>>(runCommand({"/usr/bin/python3", "-IB", READER_SCRIPT}).output);
}

Element ScreenReader::find(const std::string& description, const Match& match) const {
    std::optional<Element> found;
    std::string seen;
    waitUntil([&] {
        // Cleared for each look, so that the error lists only what the last one saw.
        seen.clear();
        for (const Element& element : read().value_or(std::vector<Element>())) {
            // Does not stop at the first match, so the last one wins.
            if (match(element)) found = element;
            seen += "\n  " + element.role + ": " + element.name;
        }
        return found.has_value();
    });
    if (!found) throw std::runtime_error("The screen does not show " + description + ", but:" + seen);
    return *found;
}

Element ScreenReader::find(const std::string& name) const {
    return find(name, [&](const Element& element) { return element.name == name; });
}

Element ScreenReader::findLike(const std::string& pattern) const {
    // The whole name must match: "Page [0-9]+" finds "Page 12" but not "Page 12 of 20".
    return find(pattern,
                [form = std::regex(pattern)](const Element& element) { return std::regex_match(element.name, form); });
}

// Waits for a readable screen, not for the name, so false means that a successful look did not
// find it.
bool ScreenReader::shows(const std::string& name) const {
    std::optional<std::vector<Element>> elements;
    if (!waitUntil([&] { return (elements = read()).has_value(); }))
        throw std::runtime_error("The screen cannot be read.");
    return std::ranges::count(*elements, name, &Element::name) > 0;
}

void ScreenReader::awaitGone(const std::string& name) const {
    if (!waitUntil([&] { return !shows(name); })) throw std::runtime_error("The screen still shows " + name);
}

void ScreenReader::click(const std::string& name) const {
    // A label may bear the same name as the control it describes, so labels are passed over.
    const Element target = find("an enabled " + name, [&](const Element& element) {
        return element.name == name && element.role != "label" && element.enabled;
    });
    xdotool({"mousemove", std::to_string(target.x), std::to_string(target.y), "click", "1"});
}

void ScreenReader::press(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "key");
    xdotool(std::move(keys));
}

// Each try presses Tab before it looks, so an element that already has the focus is left first and
// has to be reached again. The longer patience leaves room for the wait inside each step.
void ScreenReader::tabTo(const std::string& name) const {
    const auto arrives = [&] {
        press({"Tab"});
        return find("a focus", &Element::focused).name == name;
    };
    if (!waitUntil(arrives, 3 * patience)) throw std::runtime_error("The keyboard does not reach " + name);
}

}  // namespace wendrel::test
