// The function interface of a reliable stream, and the only way in for the rest of the system. One handle is for
// one thread at a time. Running out of memory after creation ends the program.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {

struct WNControl;

// Called only from inside WNControlTick. The bytes are valid during the call, and the result is ignored.
using WNControlOutput = std::int32_t (*)(const std::uint8_t* bytes, std::int32_t length, void* context);

// Null without an output function or without memory.
WNControl* WNControlCreate(void* context, WNControlOutput output) noexcept;
void WNControlDestroy(WNControl* control) noexcept;

// 0 when all of it is queued; -1 unless it is 1 to 65,536 bytes and at most 192 segments are waiting.
std::int32_t WNControlSend(WNControl* control, const std::uint8_t* bytes, std::int32_t length) noexcept;
// 0; -1 for a wrong size or conversation; -2 for a wrong length field; -3 for an unknown command.
std::int32_t WNControlInput(WNControl* control, const std::uint8_t* bytes, std::int32_t length) noexcept;
void WNControlTick(WNControl* control, std::uint32_t nowMilliseconds) noexcept;
// The bytes copied; -1 when nothing is ready; -2 for an incomplete message; -3 when the buffer is too small; -4 for a
// message that can never be read, since it is longer than 65,536 bytes or has more segments than the window holds.
std::int32_t WNControlReceive(WNControl* control, std::uint8_t* buffer, std::int32_t capacity) noexcept;
// The segments that are not yet acknowledged.
std::int32_t WNControlPending(const WNControl* control) noexcept;
}

namespace wendrel::direct {

// What WNControlReceive answers for a message that it can never deliver.
inline constexpr std::int32_t unreadableMessage = -4;

struct ControlRelease {
    void operator()(WNControl* control) const { WNControlDestroy(control); }
};
using ControlHandle = std::unique_ptr<WNControl, ControlRelease>;

}  // namespace wendrel::direct
