/*
 * Loads the desktop picture on a queue of its own and lets the interface and previewing clients
 * share one promise of the result. A signature of path and modification time decides when that
 * promise is replaced.
 */
#include "host/preview.h"

#include "wire/hello.h"

namespace wendrel::host {

void Preview::refreshWallpaper() {
    const platform::Desktop& desktop = context_.desktop;
    const std::optional<Path> source =
        capture::WallpaperProvider::sourceURL(context_.state.selectedDisplay(), *desktop.displays, *desktop.wallpaper);
    std::error_code ignored;
    // Without a source the lookup fails on an empty path; the error code form keeps that from
    // throwing.
    const Signature signature{source, std::filesystem::last_write_time(source.value_or(""), ignored)};
    // The signature is stored before loading, so a load that gave no picture is not repeated until
    // path or time changes.
    if (std::exchange(signature_, signature) == signature) return;

    wallpaper_ = runOn(
        *loader_, [source, codec = desktop.imageCodec] { return capture::WallpaperProvider::load(source, *codec); });
    publishing_.cancel();
    publishing_.spawn(publishWallpaper());
}

Task<> Preview::publishWallpaper() {
    // A copy, because a refresh may replace wallpaper_ during the wait.
    const Promise<capture::WallpaperSnapshot> loading = wallpaper_;
    const capture::WallpaperSnapshot snapshot = co_await loading;
    context_.state.wallpaperNote = snapshot.note;
    context_.state.wallpaperImage = snapshot.jpeg;
}

Task<> Preview::sendPreview(std::shared_ptr<wire::WireConnection> connection, Uuid clientID) {
    refreshWallpaper();
    const Promise<capture::WallpaperSnapshot> loading = wallpaper_;
    const capture::WallpaperSnapshot snapshot = co_await loading;

    const platform::Machine& machine = *context_.desktop.machine;
    const wire::DevicePreview preview{hostID_, machine.facts().name, wire::MacSpecifications::read(machine),
                                      snapshot.note,
                                      wire::RememberedDisplayStore::modes(context_.defaults, clientID.text())};
    connection->sendJSON(wire::PacketKind::previewInfo, preview);
    if (snapshot.jpeg) connection->send(wire::PacketKind::wallpaper, *snapshot.jpeg);
    connection->send(wire::PacketKind::previewEnd);
}

}  // namespace wendrel::host
