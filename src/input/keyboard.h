// The client's keyboard in the desktop's terms, and what its Caps Lock key means.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/event_poster.h"

namespace wendrel::input {

// The bits of `RemoteInput::modifiers`.
using Modifiers = std::uint64_t;

namespace modifier {
inline constexpr Modifiers shift = 1;
inline constexpr Modifiers control = 2;
inline constexpr Modifiers option = 4;
inline constexpr Modifiers command = 8;
inline constexpr Modifiers capsLock = 16;
}  // namespace modifier

inline constexpr std::int64_t capsLockUsage = 57;

platform::EventFlags eventFlags(Modifiers modifiers);
// The key for a usage of the USB HID keyboard page.
std::optional<platform::VirtualKey> macKey(std::int64_t usage);

// Caps Lock either locks capitals or switches the input language. The host keeps the lock's state, and overrules the
// client's idea of it in every event.
struct CapsLockInputPolicy {
    bool switchesLanguage = false;
    bool enabled = false;

    // True when this cleared the lock, which the caller must then clear on the desktop too.
    bool configure(bool shouldSwitchLanguage);
    // True when the press switches the language. Otherwise it has toggled `enabled`.
    bool press();
    Modifiers modifiers(Modifiers fromClient) const;
};

}  // namespace wendrel::input
