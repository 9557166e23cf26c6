#include "input/keyboard.h"

#include <initializer_list>
#include <utility>

namespace wendrel::input {
namespace {

// Keys for consecutive usages.
struct KeyRun {
    std::int64_t firstUsage;
    std::initializer_list<platform::VirtualKey> keys;
};

const KeyRun keyRuns[] = {
    {4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6}},  // A to Z
    {30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}},                                                       // 1 to 9, 0
    {40, {36, 53, 51, 48, 49}},                                      // Return, Escape, Backspace, Tab, Space
    {45, {27, 24, 33, 30, 42, 10, 41, 39, 50, 43, 47, 44, 57}},      // punctuation, Caps Lock
    {58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}},  // F1 to F12
    {73, {114, 115, 116, 117, 119, 121, 124, 123, 125, 126}},        // Insert to the arrows
    {83, {71, 75, 67, 78, 69, 76, 83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65}},  // the keypad
    {224, {59, 56, 58, 55, 62, 60, 61, 54}},                                     // the modifiers
};

constexpr std::pair<Modifiers, platform::EventFlags> modifierFlags[] = {
    {modifier::shift, platform::event_flag::shift},       {modifier::control, platform::event_flag::control},
    {modifier::option, platform::event_flag::option},     {modifier::command, platform::event_flag::command},
    {modifier::capsLock, platform::event_flag::capsLock},
};

}  // namespace

platform::EventFlags eventFlags(Modifiers modifiers) {
    platform::EventFlags flags = 0;
    for (const auto& [bit, flag] : modifierFlags) {
        if (modifiers & bit) flags |= flag;
    }
    return flags;
}

std::optional<platform::VirtualKey> macKey(std::int64_t usage) {
    for (const auto& [first, keys] : keyRuns) {
        if (usage >= first && usage - first < std::ssize(keys)) return std::data(keys)[usage - first];
    }
    return std::nullopt;
}

bool CapsLockInputPolicy::configure(bool shouldSwitchLanguage) {
    switchesLanguage = shouldSwitchLanguage;
    return switchesLanguage && std::exchange(enabled, false);
}

bool CapsLockInputPolicy::press() {
    if (!switchesLanguage) enabled = !enabled;
    return switchesLanguage;
}

Modifiers CapsLockInputPolicy::modifiers(Modifiers fromClient) const {
    return (fromClient & ~modifier::capsLock) | (enabled ? modifier::capsLock : 0);
}

}  // namespace wendrel::input
