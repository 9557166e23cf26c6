// Everything that the host needs of the computer that it runs on. A port fills in each of these.
#pragma once

#include <memory>

#include "platform/bundle.h"
#include "platform/folders.h"

namespace wendrel::platform {

class AudioDriverInstaller;
class AudioSystem;
class BrowserSignIn;
class DisplayConfigurator;
class DisplayGamma;
class Displays;
class DriveMounter;
class EventPoster;
class FileProgressDisplay;
class HevcCompressor;
class HttpClient;
class IceAgents;
class ImageCodec;
class KeyStore;
class LocalHostNames;
class LoginItem;
class Machine;
class NativeSignIn;
class Network;
class Pasteboard;
class PowerManager;
class ScreenLocker;
class ScreenSource;
class SystemAudioSource;
class SystemCursor;
class WallpaperSettings;
class WebSocketClient;
class Workspace;

struct Desktop {
    Folders folders;
    Bundle bundle;
    ServiceAddresses services;

    std::shared_ptr<Machine> machine;
    std::shared_ptr<Network> network;
    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<LoginItem> loginItem;

    std::shared_ptr<HttpClient> http;
    std::shared_ptr<WebSocketClient> webSockets;
    std::shared_ptr<IceAgents> iceAgents;
    std::shared_ptr<NativeSignIn> nativeSignIn;
    std::shared_ptr<BrowserSignIn> browserSignIn;

    std::shared_ptr<Displays> displays;
    std::shared_ptr<DisplayConfigurator> displayConfigurator;
    std::shared_ptr<DisplayGamma> gamma;
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<HevcCompressor> hevc;
    std::shared_ptr<WallpaperSettings> wallpaper;
    std::shared_ptr<ImageCodec> imageCodec;

    std::shared_ptr<EventPoster> eventPoster;
    std::shared_ptr<SystemCursor> cursor;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<PowerManager> power;
    std::shared_ptr<ScreenLocker> locker;

    std::shared_ptr<SystemAudioSource> systemAudio;
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<AudioDriverInstaller> audioDriverInstaller;

    std::shared_ptr<DriveMounter> driveMounter;
    std::shared_ptr<LocalHostNames> localHostNames;
    std::shared_ptr<FileProgressDisplay> fileProgress;
};

}  // namespace wendrel::platform
