#include "input/input_message.h"

#include <cmath>

#include "base/text.h"

namespace wendrel::input {
namespace {

using wire::RemoteInput;

constexpr std::size_t maximumTypedUtf16Units = 4096;

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const char32_t codePoint : decodeUtf8(text)) units += codePoint > 0xffff ? 2 : 1;
    return units;
}

bool validEvent(const RemoteInput& event, std::uint64_t sequence) {
    if (event.sequence != sequence || !std::isfinite(event.x) || !std::isfinite(event.y)) return false;
    return event.action == RemoteInput::Action::paste ? wire::ClipboardText::valid(event.text) : isTypable(event.text);
}

}  // namespace

bool movesPointer(const RemoteInput& event) {
    return event.action == RemoteInput::Action::move || event.action == RemoteInput::Action::relativeMove;
}

bool isTypable(std::string_view text) {
    return isValidUtf8(text) && utf16Length(text) <= maximumTypedUtf16Units;
}

bool InputMotionSnapshot::valid() const {
    return first != 0 && last >= first && event.sequence == last && event.text.empty() && movesPointer(event) &&
           std::abs(event.x) <= maximumCoordinate && std::abs(event.y) <= maximumCoordinate;
}

bool InputMessage::valid() const {
    if (sequence == 0 || (event && !validEvent(*event, sequence))) return false;
    if (!motion) return true;
    if (!motion->valid()) return false;
    // A snapshot travels with its run's newest message, or with the first message after the run.
    if (motion->last == sequence) {
        return event && event->action == motion->event.action && event->modifiers == motion->event.modifiers;
    }
    return motion->last == sequence - 1 && !(event && movesPointer(*event));
}

}  // namespace wendrel::input
