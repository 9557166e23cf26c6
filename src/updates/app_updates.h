// Looks for a newer release, on demand and about once a day. It fetches one small file and installs nothing.
// Used on the main queue only.
#pragma once

#include "base/signal.h"
#include "base/task.h"
#include "updates/app_release.h"

namespace wendrel::platform {
class Bundle;
class HttpClient;
class UserDefaults;
}  // namespace wendrel::platform

namespace wendrel::updates {

enum class UpdateCheckResult { none, current, available, failed };

// In the language of the interface. Empty for `none`.
std::string message(UpdateCheckResult result);

namespace UpdateSchedule {
// A day after a check that succeeded, six hours after one that failed. Times are seconds since 1970, 0 for never.
bool isDue(double now, double lastAttempt, double lastSuccess);
}  // namespace UpdateSchedule

// As the application states it: a build that is no number counts as 0.
struct RunningVersion {
    std::string version;
    std::string build;

    static RunningVersion of(const platform::Bundle& bundle);
};

class AppUpdates {
public:
    // Starts the schedule, whose first look is now. The defaults and the client outlive this.
    AppUpdates(QueuePtr queue, platform::UserDefaults& defaults, platform::HttpClient& http, ReleaseAddresses addresses,
               RunningVersion running);

    // The newer release that the last successful check found.
    const Published<std::optional<AppRelease>>& available() const { return available_; }
    const Published<bool>& checking() const { return checking_; }
    // Of the last check that finished.
    const Published<UpdateCheckResult>& result() const { return result_; }
    const Published<bool>& automatic() const { return automatic_; }
    // Sent after any of those four has changed.
    const Signal<>& changed() const { return changed_; }

    std::string message() const { return updates::message(result_()); }
    // The page of the available release.
    std::optional<std::string> availableURL() const;

    // Starts no check by itself.
    void setAutomatic(bool automatic);
    // Both return at once, and do nothing while a check runs.
    void check();
    void checkIfDue();

    // Whether a release is available that the user has not been told about.
    bool shouldNotify() const;
    void markNotified();

private:
    Task<> followSchedule();
    Task<> runCheck();
    Task<AppRelease> fetchRelease();
    bool isNewer(const AppRelease& release) const;

    QueuePtr queue_;
    platform::UserDefaults& defaults_;
    platform::HttpClient& http_;
    ReleaseAddresses addresses_;
    RunningVersion running_;
    Signal<> changed_;
    Published<std::optional<AppRelease>> available_{changed_};
    Published<bool> checking_{changed_};
    Published<UpdateCheckResult> result_{changed_};
    Published<bool> automatic_;
    TaskScope tasks_{queue_};
};

}  // namespace wendrel::updates
