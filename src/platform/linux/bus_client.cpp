/*
 * Makes blocking D-Bus calls over a private connection, which is opened at the first call and
 * again once it is found closed. `call` takes a reference from connection() and then works without
 * the lock, so a slow reply does not hold up other threads' calls. callForDescriptor adds the
 * unpacking of a descriptor.
 */
#include "platform/linux/bus_client.h"

#include <gio/gunixfdlist.h>

namespace wendrel::platform {

BusClient::~BusClient() {
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

GlibPtr<GVariant> BusClient::call(const BusObject& object, const char* method, GVariant* arguments,
                                  const char* replyType, GUnixFDList** descriptors) {
    // Sunk before the connection is tried, so that the arguments are released on the early return
    // too.
    const GlibPtr<GVariant> owned(arguments ? g_variant_ref_sink(arguments) : nullptr);
    const GlibPtr<GDBusConnection> bus = connection();
    if (!bus) return nullptr;
    return GlibPtr<GVariant>(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), object.service, object.path, object.interface, method, owned.get(), G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMilliseconds, nullptr, descriptors, nullptr, nullptr));
}

FileDescriptor BusClient::callForDescriptor(const BusObject& object, const char* method, GVariant* arguments) {
    GUnixFDList* received = nullptr;
    const GlibPtr<GVariant> reply = call(object, method, arguments, "(h)", &received);
    const GlibPtr<GUnixFDList> descriptors(received);
    if (!reply || !descriptors || g_unix_fd_list_get_length(received) != 1) return {};
    // The list hands out a duplicate, so the result stays open when the list closes its own
    // descriptor.
    return FileDescriptor(g_unix_fd_list_get(received, 0, nullptr));
}

// A connection of our own: GLib ends the process when the one that it shares is lost.
GlibPtr<GDBusConnection> BusClient::connection() {
    const std::lock_guard lock(mutex_);
    if (!connection_ || g_dbus_connection_is_closed(connection_.get())) {
        const GlibPtr<char> address(g_dbus_address_get_for_bus_sync(bus_, nullptr, nullptr));
        if (!address) return nullptr;
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection_.reset(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, nullptr));
    }
    // With a reference of its own, a caller can finish its call even if another thread replaces
    // connection_ meanwhile.
    return GlibPtr<GDBusConnection>(connection_ ? g_object_ref(connection_.get()) : nullptr);
}

}  // namespace wendrel::platform
