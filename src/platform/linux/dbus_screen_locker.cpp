/*
 * Locks the session and tells whether it is locked, by one of two routes. Each request first looks
 * for a screen saver on the session bus that can report its state, and when there is one, it alone
 * gives the answer. Otherwise the login manager on the system bus stands in, through the session's
 * locked hint and the list of inhibitors. Nothing but the two bus clients is kept between calls.
 */
#include "platform/linux/dbus_screen_locker.h"

#include <optional>

#include "base/text.h"
#include "platform/linux/bus_client.h"

namespace wendrel::platform {
namespace {

// Desktops with a service of their own may also hold the standard name, with only inhibiting behind it.
constexpr BusObject screenSavers[] = {
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
    standardScreenSaver,
};

// The "auto" path makes the login manager work out the caller's session, so no session id has to
// be looked up.
constexpr BusObject loginSession{loginManager.service, "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session"};
constexpr BusObject loginSessionProperties{loginSession.service, loginSession.path, "org.freedesktop.DBus.Properties"};

class DBusScreenLocker final : public ScreenLocker {
public:
    // A hint of false still counts as present here, since has_value asks only whether the hint
    // could be read.
    bool isPresent() override { return findScreenSaver() || (lockedHint().has_value() && lockerListensToLogin()); }

    bool isLocked() override {
        const auto saver = findScreenSaver();
        // An unreadable hint compares unequal to true and so counts as unlocked.
        return saver ? saver->active : lockedHint() == true;
    }

    bool lock() override {
        // "r" is GVariant's type for a tuple of any shape, so a reply counts whether or not it
        // carries a value.
        if (const auto saver = findScreenSaver()) return session_.call(saver->object, "Lock", nullptr, "r") != nullptr;
        // Without a listening locker nothing is sent and the result is false. True means the
        // request was answered, not that the screen is locked yet.
        return lockerListensToLogin() && system_.call(loginSession, "Lock", nullptr, "()");
    }

private:
    struct ScreenSaver {
        BusObject object;
        bool active;
    };

    // Asked anew every time, since screen savers come and go.
    std::optional<ScreenSaver> findScreenSaver() {
        for (const BusObject& object : screenSavers) {
            if (const auto reply = session_.call(object, "GetActive", nullptr, "(b)")) {
                // GVariant writes a gboolean, which is an int, so a bool here would be overrun.
                gboolean active = false;
                g_variant_get(reply.get(), "(b)", &active);
                return ScreenSaver{object, active != 0};
            }
        }
        return std::nullopt;
    }

    std::optional<bool> lockedHint() {
        const auto reply = system_.call(loginSessionProperties, "Get",
                                        g_variant_new("(ss)", loginSession.interface, "LockedHint"), "(v)");
        if (!reply) return std::nullopt;
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        // Unpacking "v" yields a reference of our own, which has to be given back.
        const GlibPtr<GVariant> hint(inner);
        return g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    }

    // The login manager accepts a lock request whether or not anybody acts on it. A locker that listens gives itself
    // away by delaying sleep in order to lock first.
    bool lockerListensToLogin() {
        const auto reply = system_.call(loginManager, "ListInhibitors", nullptr, "(a(ssssuu))");
        if (!reply) return false;
        const GlibPtr<GVariant> inhibitors(g_variant_get_child_value(reply.get(), 0));
        for (gsize i = 0; i < g_variant_n_children(inhibitors.get()); ++i) {
            const char *who = nullptr, *why = nullptr, *mode = nullptr;
            guint32 user = 0;
            // The "&s" strings are borrowed from the inhibitor list, which must outlive them. The
            // null arguments skip what is inhibited and the process id.
            g_variant_get_child(inhibitors.get(), i, "(&s&s&s&suu)", nullptr, &who, &why, &mode, &user, nullptr);
            const bool aboutLocking = lowerAscii(std::string(who) + ' ' + why).find("lock") != std::string::npos;
            // Another user's locker says nothing about this session. Our own with the reason "Lock
            // before sleep" and the mode "delay" matches.
            if (user == ::getuid() && std::string_view(mode) == "delay" && aboutLocking) return true;
        }
        return false;
    }

    BusClient session_{G_BUS_TYPE_SESSION};
    BusClient system_{G_BUS_TYPE_SYSTEM};
};

}  // namespace

std::unique_ptr<ScreenLocker> makeDBusScreenLocker() {
    return std::make_unique<DBusScreenLocker>();
}

}  // namespace wendrel::platform
