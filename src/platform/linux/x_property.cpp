#include "platform/linux/x_property.h"

#include <X11/Xatom.h>

#include "base/bytes.h"

namespace wendrel::platform {
namespace {

constexpr long longestTextWords = 16'384;

}  // namespace

std::optional<std::string> readTextProperty(Display* display, Window window, Atom name) {
    Atom type = None;
    int bitsPerItem = 0;
    unsigned long size = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, name, 0, longestTextWords, False, XA_STRING, &type, &bitsPerItem, &size,
                       &remaining, &data);
    const XOwned<unsigned char> owned(data);
    if (!data) return std::nullopt;
    return std::string(asText(ByteView(data, size)));
}

void writeTextProperty(Display* display, Window window, Atom name, std::string_view text) {
    XChangeProperty(display, window, name, XA_STRING, 8, PropModeReplace, asBytes(text).data(),
                    static_cast<int>(text.size()));
}

}  // namespace wendrel::platform
