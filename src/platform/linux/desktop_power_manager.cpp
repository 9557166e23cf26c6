/*
 * Keeps the machine and its displays awake on request, and wakes displays that have gone dark.
 * Sleep is held off by a descriptor from the login manager, and user activity by a screen saver
 * cookie together with requests to the X server. The sleep pair and the activity pair of methods
 * are independent, and each hold is taken at most once however often it is asked for. The X part
 * is optional: without a connection the bus parts still work.
 */
#include "platform/linux/desktop_power_manager.h"

#include <optional>
#include <utility>

#include "platform/linux/bus_client.h"
#include "platform/linux/x_connection.h"

// These need Xlib's declarations first.
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace wendrel::platform {
namespace {

constexpr const char* applicationName = "Wendrel Host";

// Each of the three services drops what we hold when our connection or descriptor closes, so a crash leaves nothing.
class DesktopPowerManager final : public PowerManager {
public:
    // Asks for the wider hold first and settles for "idle" alone if that yields no descriptor. If
    // both fail, nothing is held and the caller isn't told.
    void preventIdleSleep(const std::string& reason) override {
        // The system's policy may allow us to keep off idleness but not sleep itself.
        for (const char* what : {"sleep:idle", "idle"}) {
            // Ends the loop once the first try has succeeded, and also keeps a hold from an
            // earlier call, along with its earlier reason.
            if (sleepInhibitor_) return;
            sleepInhibitor_ = system_.callForDescriptor(
                loginManager, "Inhibit", g_variant_new("(ssss)", what, applicationName, reason.c_str(), "block"));
        }
    }

    void allowIdleSleep() override { sleepInhibitor_.reset(); }

    // The result covers the X requests only; a screen saver that refuses to be inhibited doesn't
    // show in it.
    std::int32_t declareUserActivity(const std::string& name) override {
        const int error = wakeDisplays();
        if (!saverCookie_) {
            const auto reply = session_.call(standardScreenSaver, "Inhibit",
                                             g_variant_new("(ss)", applicationName, name.c_str()), "(u)");
            if (reply) g_variant_get(reply.get(), "(u)", &saverCookie_.emplace());
        }
        return error;
    }

    void releaseUserActivity() override {
        // The cookie is cleared as it is taken, so a second release sends nothing.
        if (const auto cookie = std::exchange(saverCookie_, std::nullopt)) {
            session_.call(standardScreenSaver, "UnInhibit", g_variant_new("(u)", *cookie), "()");
        }
        const std::lock_guard lock(xMutex_);
        if (x_) x_->trap([this] { suspendBlanking(false); });
    }

    bool displayIsAsleep() override {
        const std::lock_guard lock(xMutex_);
        return x_ && (blanked() || poweredDown());
    }

private:
    int wakeDisplays() {
        const std::lock_guard lock(xMutex_);
        // An X error code stands in for the missing connection, so that the caller sees a failure.
        if (!x_) return BadImplementation;
        return x_->trap([this] {
            XForceScreenSaver(x_->display(), ScreenSaverReset);
            // Monitor power is separate from the screen saver, so resetting one doesn't restore
            // the other. DPMSForceLevel needs DPMS to be enabled, which poweredDown checks.
            if (poweredDown()) DPMSForceLevel(x_->display(), DPMSModeOn);
            suspendBlanking(true);
        });
    }

    // The server counts suspensions, so each is asked for only once.
    void suspendBlanking(bool suspend) {
        // The flag changes even where the extension is absent. Calls with true, true, false send
        // one suspension and one resumption; a false with none before it sends nothing.
        if (std::exchange(blankingSuspended_, suspend) == suspend || !x_->hasExtension("MIT-SCREEN-SAVER")) return;
        XScreenSaverSuspend(x_->display(), suspend);
    }

    bool blanked() const {
        XScreenSaverInfo saver{};
        return x_->hasExtension("MIT-SCREEN-SAVER") && XScreenSaverQueryInfo(x_->display(), x_->root(), &saver) &&
               saver.state == ScreenSaverOn;
    }

    bool poweredDown() const {
        CARD16 level = DPMSModeOn;
        BOOL enabled = false;
        // Standby, suspend and off all count as powered down. The level means nothing while DPMS
        // is disabled.
        return x_->hasExtension("DPMS") && DPMSInfo(x_->display(), &level, &enabled) && enabled && level != DPMSModeOn;
    }

    BusClient system_{G_BUS_TYPE_SYSTEM};
    BusClient session_{G_BUS_TYPE_SESSION};
    FileDescriptor sleepInhibitor_;
    std::optional<guint32> saverCookie_;

    // Held around every use of x_ and blankingSuspended_. It isn't recursive, so suspendBlanking,
    // blanked and poweredDown rely on their caller to hold it and must not lock it themselves.
    std::mutex xMutex_;
    const std::unique_ptr<XConnection> x_ = XConnection::open();
    bool blankingSuspended_ = false;
};

}  // namespace

std::unique_ptr<PowerManager> makeDesktopPowerManager() {
    return std::make_unique<DesktopPowerManager>();
}

}  // namespace wendrel::platform
