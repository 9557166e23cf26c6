#include "platform/linux/linux_desktop.h"

#include "platform/browser_sign_in.h"
#include "platform/linux/audio_server/audio_server.h"
#include "platform/linux/beast_web_socket.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/dbus_screen_locker.h"
#include "platform/linux/desktop_power_manager.h"
#include "platform/linux/desktop_wallpaper.h"
#include "platform/linux/gvfs_drive.h"
#include "platform/linux/libav_image_codec.h"
#include "platform/linux/linux_machine.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/native_sign_in.h"
#include "platform/linux/nice_ice.h"
#include "platform/linux/pulse_audio_system.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/randr_configurator.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/randr_gamma.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/x265_compressor.h"
#include "platform/linux/x_pasteboard.h"
#include "platform/linux/x_screen_source.h"
#include "platform/linux/xdg.h"
#include "platform/linux/xfixes_cursor.h"
#include "platform/linux/xtest_event_poster.h"

namespace wendrel::platform {

Desktop makeLinuxDesktop(const QueuePtr& mainQueue) {
    const Folders folders = xdgFolders();
    const std::shared_ptr<Workspace> workspace = makeXdgWorkspace();
    return {
        .folders = folders,
        .bundle = Bundle::main(),
        .services = ServiceAddresses::configured(),

        .machine = makeLinuxMachine(),
        .network = makeLinuxNetwork(),
        .keyStore = makeSecretServiceKeyStore(),
        .workspace = workspace,
        .loginItem =
            makeAutostartEntry(folders, Bundle::identifier, "Wendrel Host", {programFolder() / "wendrel-host"}),

        .http = makeCurlHttpClient(),
        .webSockets = makeBeastWebSocketClient(),
        .iceAgents = makeNiceIceAgents(),
        .nativeSignIn = makeUnavailableNativeSignIn(),
        .browserSignIn = std::make_shared<BrowserSignIn>(mainQueue, workspace),

        .displays = makeRandrDisplays(),
        .displayConfigurator = makeRandrDisplayConfigurator(),
        .gamma = makeRandrGamma(),
        .screen = makeXScreenSource(),
        .hevc = makeX265Compressor(mainQueue),
        .wallpaper = makeDesktopWallpaperSettings(folders),
        .imageCodec = makeLibavImageCodec(),

        .eventPoster = makeXTestEventPoster(mainQueue),
        .cursor = makeXFixesCursor(),
        .pasteboard = makeXPasteboard(),
        .power = makeDesktopPowerManager(),
        .locker = makeDBusScreenLocker(),

        .systemAudio = makePulseSystemAudioSource(),
        .audio = makePulseAudioSystem(),
        .audioDriverInstaller = makeAudioServerInstaller(),

        .driveMounter = makeGvfsDriveMounter(),
        .localHostNames = makeUnavailableHostNames(),
        .fileProgress = makeUnavailableFileProgress(),
    };
}

}  // namespace wendrel::platform
