/*
 * Runs the update check and publishes its outcome. A loop that starts with the object asks
 * regularly whether a check is due, and a request by hand enters the same runCheck. That fetches
 * the manifest, reduces it to the host's release and compares it with the running version; an
 * Error on the way ends as a failed result. Attempt and success times are kept in the user
 * defaults, so the rhythm carries over a restart.
 */
#include "updates/app_updates.h"

#include "base/text.h"
#include "platform/bundle.h"
#include "platform/http_client.h"
#include "platform/user_defaults.h"
#include "wire/language.h"

namespace wendrel::updates {
namespace {

constexpr const char* automaticKey = "wendrel.checkUpdates";
constexpr const char* lastAttemptKey = "wendrel.updateLastAttempt";
constexpr const char* lastSuccessKey = "wendrel.updateLastSuccess";
constexpr const char* notifiedKey = "wendrel.updateNotified";

constexpr Seconds intervalAfterSuccess = 24h;
constexpr Seconds intervalAfterFailure = 6h;
constexpr Seconds scheduleInterval = 6h;
constexpr Seconds scheduleStep = 10min;
constexpr std::size_t maximumManifestSize = 16'384;

// Version 1.4.0 with build 52 gives "1.4.0-52", so a new build of the same version is announced
// again.
std::string notificationKey(const AppRelease& release) {
    return release.version + "-" + std::to_string(release.build);
}

std::int64_t buildNumber(std::string_view text) {
    // Takes one plus sign off, so "+7" counts as 7. "+-7" is left whole, because taking the plus
    // off would turn it into -7.
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    return parseInteger<std::int64_t>(text).value_or(0);
}

template <class Value>
Value required(std::optional<Value> value) {
    // Turns a missing value into an exception, which runCheck reports as a failed check.
    if (!value) throw UrlError(UrlError::Code::cannotParseResponse);
    return std::move(*value);
}

}  // namespace

std::string message(UpdateCheckResult result) {
    using wire::L;
    switch (result) {
    case UpdateCheckResult::none: break;
    case UpdateCheckResult::current:
        return L("최신 버전을 사용하고 있습니다.", "You're up to date.", "最新バージョンです。", "已是最新版本。");
    case UpdateCheckResult::available:
        return L("새 버전을 사용할 수 있습니다.", "An update is available.", "アップデートがあります。",
                 "有可用更新。");
    case UpdateCheckResult::failed:
        return L("업데이트를 확인하지 못했습니다. 잠시 후 다시 시도하세요.",
                 "Couldn't check for updates. Try again later.",
                 "アップデートを確認できませんでした。後でもう一度お試しください。", "无法检查更新，请稍后重试。");
    }
    return {};
}

bool UpdateSchedule::isDue(double now, double lastAttempt, double lastSuccess) {
    if (lastAttempt <= 0) return true;
    // The success time is written after the attempt time of the same run, so an attempt later than
    // the last success did not succeed. With an attempt at 1000 and a success at 1002 the next
    // check is due at 87400; with no success at all, at 22600.
    const bool succeeded = lastAttempt <= lastSuccess;
    return Seconds(now - lastAttempt) >= (succeeded ? intervalAfterSuccess : intervalAfterFailure);
}

RunningVersion RunningVersion::of(const platform::Bundle& bundle) {
    return {platform::Bundle::version(), bundle.info("CFBundleVersion").value_or("0")};
}

AppUpdates::AppUpdates(QueuePtr queue, platform::UserDefaults& defaults, platform::HttpClient& http,
                       ReleaseAddresses addresses, RunningVersion running)
    : queue_(std::move(queue)),
      defaults_(defaults),
      http_(http),
      addresses_(std::move(addresses)),
      running_(std::move(running)),
      automatic_(changed_, defaults.get<bool>(automaticKey).value_or(true)) {
    // The task scope is the last member, so the others are ready when the loop starts, and it is
    // destroyed before them.
    tasks_.spawn(followSchedule());
}

std::optional<std::string> AppUpdates::availableURL() const {
    return available_() ? available_()->url(addresses_) : std::nullopt;
}

void AppUpdates::setAutomatic(bool automatic) {
    // Stored before it is published, so that a listener finds the new value in the defaults.
    defaults_.set(automaticKey, automatic);
    automatic_ = automatic;
}

void AppUpdates::check() {
    if (!checking_()) tasks_.spawn(runCheck());
}

void AppUpdates::checkIfDue() {
    const auto stored = [this](const char* key) { return defaults_.get<double>(key).value_or(0); };
    if (automatic_() &&
        UpdateSchedule::isDue(unixTime(queue_->date()), stored(lastAttemptKey), stored(lastSuccessKey))) {
        check();
    }
}

bool AppUpdates::shouldNotify() const {
    // With no stored key the comparison is unequal, so the first release found is announced.
    return available_() && defaults_.get<std::string>(notifiedKey) != notificationKey(*available_());
}

void AppUpdates::markNotified() {
    if (available_()) defaults_.set(notifiedKey, notificationKey(*available_()));
}

Task<> AppUpdates::followSchedule() {
    for (;;) {
        checkIfDue();
        // Timers stand still while the computer sleeps, so the wait also ends when the date says so.
        const Date next = queue_->date() + scheduleInterval;
        // At most 36 steps of ten minutes. The count of steps ends the wait even if the clock is
        // set back, and the date ends it early after sleep. Waking only leads to another look at
        // the schedule, not necessarily to a check.
        for (Seconds waited = 0s; waited < scheduleInterval && queue_->date() < next; waited += scheduleStep) {
            co_await sleepFor(scheduleStep);
        }
    }
}

Task<> AppUpdates::runCheck() {
    checking_ = true;
    // Written before the request, so that a run cut short still counts as an attempt and is not
    // repeated at once on the next start.
    defaults_.set(lastAttemptKey, unixTime(queue_->date()));
    try {
        const AppRelease release = co_await fetchRelease();
        const bool newer = isNewer(release);
        // Comes after the comparison, which can throw: a manifest with an unusable version must
        // not count as a success. A failed run leaves the available release as it was, while a
        // successful one that finds nothing newer clears it.
        defaults_.set(lastSuccessKey, unixTime(queue_->date()));
        available_ = newer ? std::optional(release) : std::nullopt;
        result_ = newer ? UpdateCheckResult::available : UpdateCheckResult::current;
    } catch (const Error&) {
        result_ = UpdateCheckResult::failed;
    }
    checking_ = false;
}

Task<AppRelease> AppUpdates::fetchRelease() {
    const platform::HttpRequest request{.url = addresses_.manifestURL(),
                                        .requestTimeout = 8s,
                                        .resourceTimeout = 12s,
                                        .maximumBodySize = maximumManifestSize};
    const platform::HttpResponse response = co_await http_.send(request);
    if (response.status != 200) throw UrlError(UrlError::Code::badServerResponse);
    // The true picks the host's entry, because this application is the host.
    co_return required(requireJson<AppRelease>(response.body).forApp(true, addresses_));
}

bool AppUpdates::isNewer(const AppRelease& release) const {
    // Pairs compare the version first and the build only when versions are equal: 1.5.0 build 1 is
    // newer than 1.4.0 build 90, and 1.4.0 build 91 is too. A running version that cannot be
    // parsed makes the check fail.
    return std::pair(required(ReleaseVersion::parse(release.version)), release.build) >
           std::pair(required(ReleaseVersion::parse(running_.version)), buildNumber(running_.build));
}

}  // namespace wendrel::updates
