#include "input/input_controller.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "input/input_message.h"

namespace wendrel::input {
namespace {

using wire::RemoteInput;
using Action = RemoteInput::Action;
namespace virtual_key = platform::virtual_key;

// Adds to the remainder and takes its whole pixels out.
std::int32_t takeWholePixels(double& remainder, double delta) {
    remainder += std::clamp(delta, -InputController::maximumScroll, InputController::maximumScroll);
    const auto whole = static_cast<std::int32_t>(remainder);
    remainder -= whole;
    return whole;
}

}  // namespace

InputController::InputController(QueuePtr queue, platform::EventPoster& poster, platform::SystemCursor& cursor,
                                 platform::Displays& displays)
    : queue_(std::move(queue)), poster_(poster), pointer_(queue_, poster, cursor, displays) {}

void InputController::apply(const RemoteInput& input) {
    if (!isAllowed()) return releaseAll();
    switch (input.action) {
    case Action::move: return pointer_.move(input);
    case Action::relativeMove: return pointer_.relativeMove(input);
    case Action::button: return pointer_.button(input);
    case Action::scroll: return scroll(input);
    case Action::key: return key(input);
    case Action::text: return type(input.text);
    case Action::switchLanguage: return switchLanguage();
    case Action::paste: return paste(input);
    }
}

void InputController::applySession(RemoteInput input, CapsLockInputPolicy& capsLockPolicy,
                                   bool legacyCapsLanguageEvents) {
    if (legacyCapsLanguageEvents && input.action == Action::switchLanguage) {
        return capsLockPolicy.press() ? apply(input) : setCapsLockState(capsLockPolicy.enabled);
    }
    if (input.action == Action::key && input.key == capsLockUsage && input.down && capsLockPolicy.press()) {
        input.action = Action::switchLanguage;
    }
    input.modifiers = capsLockPolicy.modifiers(input.modifiers);
    apply(input);
}

void InputController::setCapsLockState(bool enabled) {
    keyboardModifiers_ = CapsLockInputPolicy{.enabled = enabled}.modifiers(keyboardModifiers_);
    if (isAllowed()) postKey(virtual_key::capsLock, true, keyboardModifiers_);
}

void InputController::releaseAll() {
    keyboardModifiers_ = 0;
    scroll_ = {};
    for (const platform::VirtualKey key : std::exchange(pressedKeys_, {})) postKey(key, false, 0);
    pointer_.releaseAll();
}

void InputController::scroll(const RemoteInput& input) {
    if (!std::isfinite(input.x) || !std::isfinite(input.y)) return;
    const Uptime now = queue_->now();
    if (input.modifiers != scroll_.modifiers || now - scroll_.lastEvent > scrollGesturePause) scroll_.remainder = {};
    scroll_.modifiers = input.modifiers;
    scroll_.lastEvent = now;

    const platform::ScrollEvent event{.vertical = takeWholePixels(scroll_.remainder.y, input.y),
                                      .horizontal = takeWholePixels(scroll_.remainder.x, input.x),
                                      .flags = eventFlags(input.modifiers)};
    if (event.vertical != 0 || event.horizontal != 0) poster_.post(event);
}

void InputController::key(const RemoteInput& input) {
    const auto key = macKey(input.key);
    if (!key) return;
    keyboardModifiers_ = input.modifiers;
    if (input.key == capsLockUsage) {
        if (input.down) setCapsLockState(input.modifiers & modifier::capsLock);
        return;
    }
    const bool changed = input.down ? pressedKeys_.insert(*key).second : pressedKeys_.erase(*key) != 0;
    if (changed) postKey(*key, input.down, input.modifiers);
}

void InputController::type(std::string_view text) {
    if (!isTypable(text)) return;
    while (!text.empty()) {
        const std::string_view character = firstCharacters(text, 1);
        poster_.post(platform::TextEvent{std::string(character)});
        text.remove_prefix(character.size());
    }
}

void InputController::switchLanguage() {
    const bool controlHeld = keyboardModifiers_ & modifier::control;
    if (!controlHeld) postKey(virtual_key::leftControl, true, modifier::control);
    postKey(virtual_key::space, true, modifier::control);
    postKey(virtual_key::space, false, modifier::control);
    if (!controlHeld) postKey(virtual_key::leftControl, false, keyboardModifiers_);
}

void InputController::paste(const RemoteInput& input) {
    if (!wire::ClipboardText::valid(input.text)) return;
    postKey(virtual_key::v, true, input.modifiers | modifier::command);
    postKey(virtual_key::v, false, keyboardModifiers_);
}

void InputController::postKey(platform::VirtualKey key, bool down, Modifiers modifiers) {
    poster_.post(platform::KeyEvent{key, down, eventFlags(modifiers)});
}

}  // namespace wendrel::input
