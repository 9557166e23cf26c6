#include "platform/linux/gvfs_drive.h"

#include <filesystem>
#include <future>

#include "base/error.h"
#include "base/url.h"
#include "platform/linux/bus_client.h"

namespace wendrel::platform {
namespace {

// GIO's own view of the mounts is a cache that only the default main context keeps fresh, so ask gvfs itself.
constexpr BusObject mountTracker{"org.gtk.vfs.Daemon", "/org/gtk/vfs/mounttracker", "org.gtk.vfs.MountTracker"};

GlibPtr<GDBusConnection> sessionBus() {
    GlibPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// In the tracker's record of a mount, the first byte string is its place in the FUSE bridge.
std::string mountPointOf(GVariant* record) {
    for (gsize index = 0; g_variant_is_container(record) && index < g_variant_n_children(record); ++index) {
        const GlibPtr<GVariant> field(g_variant_get_child_value(record, index));
        if (g_variant_is_of_type(field.get(), G_VARIANT_TYPE_BYTESTRING)) return g_variant_get_bytestring(field.get());
    }
    return {};
}

// Runs one of GIO's operations that have no blocking form.
class Completion {
public:
    Completion() { g_main_context_push_thread_default(context_.get()); }
    ~Completion() {
        while (g_main_context_iteration(context_.get(), FALSE)) continue;
        g_main_context_pop_thread_default(context_.get());
    }

    static void callback(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<Completion*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
    }
    GAsyncResult* wait() {
        while (!result_) g_main_context_iteration(context_.get(), TRUE);
        return result_.get();
    }

private:
    GlibPtr<GMainContext> context_{g_main_context_new()};
    GlibPtr<GAsyncResult> result_;
};

struct Credentials {
    const std::string& user;
    const std::string& password;
    bool given = false;
};

// A second question means that the first answer was refused.
void answerPasswordQuestion(GMountOperation* operation, const char*, const char*, const char*, GAskPasswordFlags,
                            gpointer data) {
    Credentials& credentials = *static_cast<Credentials*>(data);
    g_signal_stop_emission_by_name(operation, "ask-password");
    if (std::exchange(credentials.given, true)) return g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
    g_mount_operation_set_username(operation, credentials.user.c_str());
    g_mount_operation_set_password(operation, credentials.password.c_str());
    g_mount_operation_set_password_save(operation, G_PASSWORD_SAVE_NEVER);
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

void mountLocation(GFile* location, Credentials credentials) {
    Completion completion;
    const GlibPtr<GMountOperation> operation(g_mount_operation_new());
    g_signal_connect(operation.get(), "ask-password", G_CALLBACK(answerPasswordQuestion), &credentials);
    g_file_mount_enclosing_volume(location, G_MOUNT_MOUNT_NONE, operation.get(), nullptr, Completion::callback,
                                  &completion);
    GlibError error;
    if (!g_file_mount_enclosing_volume_finish(location, completion.wait(), error.out())) {
        throw Error("GIO", error->code, error->message);
    }
}

bool unmountLocation(GFile* location) {
    Completion completion;
    const GlibPtr<GMount> mount(g_file_find_enclosing_mount(location, nullptr, nullptr));
    if (!mount) return false;
    g_mount_unmount_with_operation(mount.get(), G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, Completion::callback,
                                   &completion);
    return g_mount_unmount_with_operation_finish(mount.get(), completion.wait(), nullptr);
}

// Skips whatever cannot be read, since processes come and go meanwhile.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        entries.push_back(entry->path());
    }
    return entries;
}

// gvfs refuses to unmount only in the midst of an operation, and would pull an open document from under its editor.
// Reading these links does not touch the files.
bool hasOpenFiles(const std::string& mountPoint) {
    for (const std::filesystem::path& process : entriesOf("/proc")) {
        for (const std::filesystem::path& descriptor : entriesOf(process / "fd")) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(descriptor, ignored).native().starts_with(mountPoint + "/")) return true;
        }
    }
    return false;
}

class USBDriveWatcher {
public:
    USBDriveWatcher(GlibPtr<GDBusConnection> bus, std::string path, std::function<void()> onUnmount)
        : bus_(std::move(bus)), path_(std::move(path)), onUnmount_(std::move(onUnmount)) {
        std::promise<void> subscribed;
        const std::future<void> ready = subscribed.get_future();
        thread_.post([this, subscribed = std::move(subscribed)]() mutable {
            subscribe();
            subscribed.set_value();
        });
        ready.wait();
    }
    ~USBDriveWatcher() {
        thread_.post([this] {
            g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
            g_bus_unwatch_name(daemonWatch_);
        });
    }

private:
    void subscribe() {
        subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), mountTracker.service, mountTracker.interface,
                                                           "Unmounted", mountTracker.path, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, unmounted, this, nullptr);
        daemonWatch_ = g_bus_watch_name_on_connection(bus_.get(), mountTracker.service, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      nullptr, daemonEnded, this, nullptr);
    }

    static void unmounted(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* arguments,
                          gpointer self) {
        const auto& watcher = *static_cast<USBDriveWatcher*>(self);
        if (g_variant_n_children(arguments) == 0) return;
        const GlibPtr<GVariant> record(g_variant_get_child_value(arguments, 0));
        if (mountPointOf(record.get()) == watcher.path_) watcher.onUnmount_();
    }

    static void daemonEnded(GDBusConnection*, const char*, gpointer self) {
        static_cast<USBDriveWatcher*>(self)->onUnmount_();
    }

    const GlibPtr<GDBusConnection> bus_;
    const std::string path_;
    const std::function<void()> onUnmount_;
    guint subscription_ = 0;
    guint daemonWatch_ = 0;
    GlibThread thread_{"drive.watcher"};
};

class GvfsDriveMounter final : public DriveMounter {
public:
    std::string mount(const std::string& url, const std::string& user, const std::string& password) override {
        std::optional<Url> address = Url::parse(url);
        if (!address) throw UrlError(UrlError::Code::badURL);
        address->scheme = "dav";
        const GlibPtr<GFile> location(g_file_new_for_uri(address->text().c_str()));
        mountLocation(location.get(), {user, password});

        const GlibPtr<char> found(g_file_get_path(location.get()));
        std::string path = found ? found.get() : "";
        if (path.ends_with('/')) path.pop_back();
        if (!path.empty() && isMountedDrive(path)) return path;
        unmountLocation(location.get());
        throw Error(std::string(posixDomain), ENODEV, "The shared drive was not mounted.");
    }

    bool isMountedDrive(const std::string& path) override {
        const GlibPtr<GDBusConnection> bus = sessionBus();
        if (!bus) return false;
        const GlibPtr<GVariant> reply(g_dbus_connection_call_sync(
            bus.get(), mountTracker.service, mountTracker.path, mountTracker.interface, "ListMounts", nullptr,
            G_VARIANT_TYPE("(ar)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr));
        if (!reply) return false;
        const GlibPtr<GVariant> records(g_variant_get_child_value(reply.get(), 0));
        for (gsize index = 0; index < g_variant_n_children(records.get()); ++index) {
            const GlibPtr<GVariant> record(g_variant_get_child_value(records.get(), index));
            if (mountPointOf(record.get()) == path) return true;
        }
        return false;
    }

    bool unmount(const std::string& path) override {
        if (!isMountedDrive(path)) return true;
        if (hasOpenFiles(path)) return false;
        const GlibPtr<GFile> location(g_file_new_for_path(path.c_str()));
        return unmountLocation(location.get()) || !isMountedDrive(path);
    }

    Handle watch(const std::string& path, std::function<void()> onUnmount) override {
        GlibPtr<GDBusConnection> bus = sessionBus();
        if (!bus) return {};
        return Handle([watcher = std::make_unique<USBDriveWatcher>(std::move(bus), path, std::move(onUnmount))] {});
    }
};

class UnavailableHostNames final : public LocalHostNames {
public:
    std::unique_ptr<LocalHostName> registerLoopbackName(const std::string&) override { return nullptr; }
};

class UnavailableFileProgress final : public FileProgressDisplay {
public:
    std::unique_ptr<FileProgress> publish(Transfer) override { return nullptr; }
};

}  // namespace

std::unique_ptr<DriveMounter> makeGvfsDriveMounter() {
    return std::make_unique<GvfsDriveMounter>();
}

std::unique_ptr<LocalHostNames> makeUnavailableHostNames() {
    return std::make_unique<UnavailableHostNames>();
}

std::unique_ptr<FileProgressDisplay> makeUnavailableFileProgress() {
    return std::make_unique<UnavailableFileProgress>();
}

}  // namespace wendrel::platform
