// Short, blocking calls to services on a message bus. It never starts a service, and a lost bus is only a failed call.
// Any thread may call. For source files of this folder only.
#pragma once

#include <mutex>

#include "base/file_descriptor.h"
#include "platform/linux/glib_support.h"

namespace wendrel::platform {

struct BusObject {
    const char* service;
    const char* path;
    const char* interface;
};

inline constexpr BusObject loginManager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager"};
inline constexpr BusObject standardScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver"};

class BusClient {
public:
    static constexpr int timeoutMilliseconds = 1000;

    explicit BusClient(GBusType bus) : bus_(bus) {}
    ~BusClient();

    // Takes over floating `arguments`, which may be null. Null on failure, and for a reply of another type.
    GlibPtr<GVariant> call(const BusObject& object, const char* method, GVariant* arguments, const char* replyType,
                           GUnixFDList** descriptors = nullptr);
    // For a method that answers with one descriptor.
    FileDescriptor callForDescriptor(const BusObject& object, const char* method, GVariant* arguments);

private:
    GlibPtr<GDBusConnection> connection();

    const GBusType bus_;
    std::mutex mutex_;
    GlibPtr<GDBusConnection> connection_;
};

}  // namespace wendrel::platform
