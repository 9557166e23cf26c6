#include "direct/reliable/native_direct.h"

#include <utility>

#include "direct/reliable/reliable_stream.h"

using namespace wendrel;
using namespace wendrel::direct;

struct WNControl {
    ReliableStream stream;
};

namespace {

constexpr std::int32_t refused = -1;
constexpr std::size_t longestBacklog = 192;
static_assert(unreadableMessage == ReliableStream::unreadable);

}  // namespace

WNControl* WNControlCreate(void* context, WNControlOutput output) noexcept {
    if (output == nullptr) return nullptr;
    try {
        return new WNControl{ReliableStream([context, output](ByteView datagram) {
            output(datagram.data(), static_cast<std::int32_t>(datagram.size()), context);
        })};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void WNControlDestroy(WNControl* control) noexcept {
    delete control;
}

std::int32_t WNControlSend(WNControl* control, const std::uint8_t* bytes, std::int32_t length) noexcept {
    if (control == nullptr || bytes == nullptr || length <= 0 ||
        std::cmp_greater(length, StreamLimits::largestMessage)) {
        return refused;
    }
    if (control->stream.pendingSegments() > longestBacklog) return refused;
    control->stream.send(ByteView(bytes, length));
    return 0;
}

std::int32_t WNControlInput(WNControl* control, const std::uint8_t* bytes, std::int32_t length) noexcept {
    if (control == nullptr || bytes == nullptr) return refused;
    if (std::cmp_less(length, SegmentHeader::headerBytes) || std::cmp_greater(length, StreamLimits::unit)) {
        return refused;
    }
    return control->stream.input(ByteView(bytes, length));
}

void WNControlTick(WNControl* control, std::uint32_t nowMilliseconds) noexcept {
    if (control != nullptr) control->stream.update(nowMilliseconds);
}

std::int32_t WNControlReceive(WNControl* control, std::uint8_t* buffer, std::int32_t capacity) noexcept {
    if (control == nullptr || buffer == nullptr || capacity <= 0) return refused;
    return control->stream.receive(MutableByteView(buffer, capacity));
}

std::int32_t WNControlPending(const WNControl* control) noexcept {
    return control == nullptr ? 0 : static_cast<std::int32_t>(control->stream.pendingSegments());
}
