/*
 * Puts the host together and gives the user interface one object to call. The parts publish into
 * the shared `state_`, and the model starts and stops listening, looks at permissions again at
 * intervals, and passes commands on. Commands for the client go through the dispatcher's session
 * and do nothing without one. The expected order is construction, `activate`, then `stop` or
 * `shutdown`, with `prepareTermination` awaited before the program quits.
 */
#include "host/host_model.h"

#include "host/listening.h"
#include "host/settings.h"
#include "platform/browser_sign_in.h"
#include "platform/workspace.h"

namespace wendrel::host {
namespace {

using admission::DeviceAuthority;
using wire::L;
using Menu = wire::SessionMenuState;

// Only the standard control port uses the registered devices and the key store. A host on another
// port gets a randomly named temporary file and keys in memory, so it neither touches the real
// registry nor collides with a second such host.
DeviceAuthority loadRegistry(const platform::Desktop& desktop, std::uint16_t port) {
    if (port == wire::WendrelPorts::control) {
        return {DeviceAuthority::standardFile(desktop.folders.applicationSupport),
                admission::DeviceKeys::in(identity::DeviceSecrets(*desktop.keyStore))};
    }
    return {std::filesystem::temp_directory_path() / ("wendrel-host-test-" + Uuid::random().text() + ".json"),
            admission::InMemoryDeviceSecrets::keys()};
}

account::AccountSession restoreAccount(const QueuePtr& queue, const platform::Desktop& desktop) {
    return {account::AccountConfiguration::read(desktop.bundle, desktop.services),
            {queue, *desktop.keyStore, *desktop.http, *desktop.nativeSignIn, *desktop.browserSignIn}};
}

}  // namespace

// The order of the members matters. `services` needs the identifier from `settings`, and
// `listening` is made from `services` and `account`. The subscriptions and the timer come last, so
// they are destroyed before the objects that their callbacks use.
struct HostModel::Parts {
    Parts(const HostContext& context, std::uint16_t port)
        : port(port),
          settings(context),
          account(restoreAccount(context.queue, context.desktop)),
          services(context, settings.deviceID(), port == wire::WendrelPorts::control) {}

    Session* session() { return listening ? listening->dispatcher().session() : nullptr; }

    // The port asked for; `HostModel::port` gives the bound one while the host is running.
    const std::uint16_t port;
    Settings settings;
    account::AccountSession account;
    SessionServices services;
    // Stays null if the constructor could not make it, so each use has to check or rely on
    // `running`.
    std::unique_ptr<Listening> listening;
    std::vector<Subscription> accountSubscriptions;
    Timer maintenance;
};

// The parts keep references to `desktop_`, `defaults_` and `state_`, so these must stay where they
// are for as long as the parts live. A device authority passed in takes the place of the one that
// the port would choose.
HostModel::HostModel(QueuePtr mainQueue, platform::Desktop desktop, std::uint16_t port,
                     std::optional<DeviceAuthority> deviceAuthority)
    : queue_(std::move(mainQueue)),
      desktop_(std::move(desktop)),
      defaults_(desktop_.folders.defaultsFile(platform::Bundle::identifier)),
      language_(wire::LanguagePreferences::shared().attach(defaults_)),
      parts_(std::make_unique<Parts>(HostContext{queue_, desktop_, defaults_, state_}, port)) {
    state_.status = L("연결을 준비하고 있습니다.", "Preparing connections…", "接続の準備中…", "正在准备连接…");
    try {
        // The registry is loaded inside the `try`, so a failure there leaves a host that can still
        // show its settings and the reason.
        parts_->listening =
            std::make_unique<Listening>(parts_->services, parts_->account, parts_->settings.deviceID(),
                                        deviceAuthority ? std::move(*deviceAuthority) : loadRegistry(desktop_, port));
    } catch (const Error& error) {
        // Nothing will listen, so this is the host's status for good.
        state_.settingsError = L("등록 기기를 불러오지 못했습니다: ", "Could not load registered devices: ",
                                 "登録済みデバイスを読み込めません: ", "无法加载已注册设备：") +
                               error.what();
        state_.status = *state_.settingsError();
    }
    parts_->services.displays.onRearranged = [this] { refresh(); };
    followAccount();
    refresh();
}

HostModel::~HostModel() {
    shutdown();
}

std::uint16_t HostModel::port() const {
    return state_.running() ? parts_->listening->boundPort() : parts_->port;
}

// The life of the application

void HostModel::activate() {
    // The timer doubles as the mark of a first activation, so setup is offered once per launch.
    // `start` below runs each time, and so starts a stopped host again.
    if (!parts_->maintenance) {
        // One missing permission is enough to show setup, unless it was completed before. The
        // constructor's refresh has already read both.
        state_.showSetup = !parts_->settings.setupCompleted() && !(state_.inputAllowed() && state_.screenAllowed());
        parts_->maintenance = queue_->every(maintenanceInterval, [this] {
            refreshPermissions();
            refreshWallpaper();
            // Saving at intervals means that an abrupt end loses only the latest change of mode.
            parts_->services.displays.rememberAutomaticDisplay();
            parts_->services.audio.refreshAudioRoute();
        });
    }
    start();
}

void HostModel::start() {
    if (state_.running() || state_.busy() || !parts_->listening) return;
    // While this is set, a nested `start` returns at once and the virtual display cannot be
    // toggled.
    state_.busy = true;
    refresh();
    parts_->listening->start(parts_->port);
    state_.busy = false;
}

void HostModel::stop() {
    if (!state_.running()) return;
    state_.busy = true;
    parts_->listening->stop();
    // The program may end before the session's clean-up does, so do now what needs no waiting.
    if (SessionServices& services = parts_->services; !services.privacy.isBusy()) {
        // A later call finds no automatic display and returns, so doing this early does not
        // conflict with the session's own clean-up.
        services.displays.endAutomaticDisplay();
        services.audio.restoreAudioRouteIfPossible();
    }
    state_.busy = false;
    state_.status = L("연결이 중지되었습니다.", "Sharing stopped.", "共有を停止しました。", "已停止共享。");
}

// The answer is whether the program may quit. It is false if the drive is still in use or the
// privacy part reports that it could not finish.
Task<bool> HostModel::prepareTermination() {
    SessionServices& services = parts_->services;
    // Comes first, while the client is still connected to serve the files that the drive needs to
    // write.
    const bool unmounted = co_await services.drive.unmountSafely();
    if (!unmounted) co_return false;
    if (!services.privacy.isBusy()) co_return true;
    services.input.releaseAll();
    // The session is looked up only after the wait, since it may have ended meanwhile.
    if (Session* session = parts_->session()) session->connection()->cancel();
    co_return co_await services.privacy.endCurrent();
}

// The timer goes first so that no tick reaches parts being shut down. `stop` does nothing on a
// host that is not running and leaves a monitor made by hand, so that monitor is removed here.
void HostModel::shutdown() {
    parts_->maintenance.reset();
    stop();
    if (!parts_->services.privacy.isBusy()) parts_->services.displays.removeVirtualDisplay();
}

// Looking at the computer again

void HostModel::refresh() {
    // Goes first because it may change the selected display, which the wallpaper below should
    // follow. It does not call `onRearranged`, so binding that to this method causes no loop.
    parts_->services.displays.refresh();
    state_.systemSummary = wire::MacSpecifications::read(*desktop_.machine);
    refreshPermissions();
    state_.addresses = wire::ConnectionAddress::list(desktop_.network->addresses());
    parts_->services.audio.refreshAudioRoute();
    refreshWallpaper();
}

void HostModel::refreshPermissions() {
    state_.inputAllowed = parts_->services.input.isAllowed();
    state_.screenAllowed = desktop_.screen->isAllowed();
    // An item that still awaits approval counts as off.
    state_.launchAtLogin = desktop_.loginItem->status() == platform::LoginItem::Status::enabled;
}

void HostModel::refreshWallpaper() {
    parts_->services.preview.refreshWallpaper();
}

// Permissions and setup

void HostModel::requestScreenPermission() {
    // The user grants this in System Settings, so the new value arrives with a later tick of the
    // maintenance timer.
    refreshPermissions();
    openPrivacy("Privacy_ScreenCapture");
}

void HostModel::requestInputPermission() {
    parts_->services.input.requestPermission();
    openPrivacy("Privacy_Accessibility");
    refreshPermissions();
}

void HostModel::openPrivacy(std::string_view pane) {
    desktop_.workspace->open("x-apple.systempreferences:com.apple.preference.security?" + std::string(pane));
}

void HostModel::completeSetup() {
    // Closing setup with a permission missing hides it for now but records nothing, so the next
    // launch offers it again if one is still missing.
    if (state_.inputAllowed() && state_.screenAllowed()) parts_->settings.noteSetupCompleted();
    state_.showSetup = false;
}

// Settings

void HostModel::setLogin(bool enabled) {
    platform::LoginItem& item = *desktop_.loginItem;
    try {
        item.setRegistered(enabled);
        // macOS can accept the registration and still hold it until the user approves it in System
        // Settings.
        if (item.status() == platform::LoginItem::Status::requiresApproval) item.openSettings();
    } catch (const Error& error) {
        state_.settingsError = error.what();
    }
    // Runs after a failure too, so the switch returns to what the system reports.
    refreshPermissions();
}

void HostModel::setLaunchHidden(bool hidden) {
    state_.launchHidden = hidden;
}

void HostModel::setDirectConnectionsEnabled(bool enabled) {
    state_.directConnectionsEnabled = enabled;
}

void HostModel::setExclusiveAudio(bool exclusive) {
    state_.exclusiveAudio = exclusive;
}

void HostModel::setAutomaticVirtual(bool automatic) {
    state_.automaticVirtual = automatic;
}

void HostModel::setMirrorHardware(bool mirror) {
    state_.mirrorHardware = mirror;
}

void HostModel::setCaptureWindowShadows(bool included) {
    state_.captureWindowShadows = included;
}

// Goes through the privacy part, where the setters above only write to the state.
void HostModel::setScreenPrivacy(bool hidden) {
    parts_->services.privacy.setScreenPrivacy(hidden);
}

void HostModel::selectDisplay(platform::DisplayID display) {
    // The identifier is not checked here. If it is not in the list, the next refresh selects the
    // main display.
    state_.selectedDisplay = display;
    refreshWallpaper();
}

void HostModel::toggleVirtual() {
    parts_->services.displays.toggleVirtual();
}

void HostModel::installAudioDriver() {
    parts_->services.audio.installAudioDriver();
}

// Devices

void HostModel::beginRegistration() {
    // A code is worth nothing while nothing listens for it.
    if (!parts_->listening || !state_.running()) return;
    parts_->listening->admission().beginRegistration();
    // Stays on after registration ends, since `endRegistration` does not undo it.
    if (directConfigured()) state_.directConnectionsEnabled = true;
}

void HostModel::endRegistration() {
    if (parts_->listening) parts_->listening->admission().endRegistration();
}

void HostModel::revokeDevice(Uuid id) {
    if (parts_->listening) parts_->listening->admission().revokeDevice(id);
}

// The account and direct connections

account::AccountSession& HostModel::account() {
    return parts_->account;
}

bool HostModel::needsAppleSignIn() const {
    return parts_->account.needsSignIn();
}

bool HostModel::directConfigured() const {
    return direct::DirectConfiguration::endpoint(desktop_.bundle, desktop_.services).has_value();
}

void HostModel::checkDirectConnection() {
    if (parts_->listening) parts_->listening->presence().checkDirectConnection();
}

bool HostModel::handleCallback(const std::string& url) {
    return desktop_.browserSignIn->handleCallback(url);
}

void HostModel::followAccount() {
    std::vector<Subscription>& subscriptions = parts_->accountSubscriptions;
    // Passes account changes on as state changes, so whoever watches the state need not watch the
    // account as well.
    subscriptions.push_back(account().anyChange().subscribe([this] { state_.changed.send(); }));
    subscriptions.push_back(account().accountChanged().subscribe([this] { accountStateChanged(); }));
    subscriptions.push_back(account().accessChanged().subscribe([this] {
        if (parts_->listening) parts_->listening->presence().recoverDirectConnections();
    }));
}

// The session and the published pairs were the last account's.
void HostModel::accountStateChanged() {
    // Where no account is required, the session and the pairs do not depend on one and are left
    // alone.
    if (!account().configuration().required || !parts_->listening) return;
    disconnectSession();
    parts_->listening->presence().rebuild();
}

// The session

void HostModel::disconnectSession() {
    if (Session* session = parts_->session()) session->disconnect();
}

// Applied to this computer's own input, as if the client had sent it, so nothing goes over the
// connection.
void HostModel::switchRemoteInputLanguage() {
    if (!state_.connected() || state_.disconnectingSession()) return;
    parts_->services.input.apply({.action = wire::RemoteInput::Action::switchLanguage});
}

// The member pointer names the one field to ask for: muting sends `playAudio` as false. This only
// asks the client and does not change the published state.
void HostModel::requestChange(std::optional<bool> Menu::*field, bool value) {
    if (Session* session = parts_->session()) session->controls().sendSessionControl(field, value);
}

void HostModel::setRemoteAudioEnabled(bool enabled) {
    requestChange(&Menu::playAudio, enabled);
}

void HostModel::setRemotePointerLock(bool locked) {
    requestChange(&Menu::pointerLock, locked);
}

void HostModel::setRemoteHideCursor(bool hidden) {
    requestChange(&Menu::hideCursor, hidden);
}

void HostModel::setRemoteStatistics(bool shown) {
    requestChange(&Menu::showStatistics, shown);
}

void HostModel::setRemoteKeyboard(bool shown) {
    requestChange(&Menu::keyboard, shown);
}

void HostModel::setRemoteMicrophone(bool allowed) {
    requestChange(&Menu::microphoneAllowed, allowed);
}

// The shared drive

void HostModel::requestUSBShare() {
    requestChange(&Menu::requestUSBShare, true);
}

void HostModel::stopUSBShare() {
    // The request waits for the unmount, and the session is looked up only then, so nothing is
    // sent if it has ended in the meantime.
    parts_->services.drive.stopUSBShare([this] { requestChange(&Menu::stopUSBShare, true); });
}

void HostModel::openSharedUSB() {
    parts_->services.drive.openSharedUSB();
}

}  // namespace wendrel::host
