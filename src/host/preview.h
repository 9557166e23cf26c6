// What this computer looks like from outside a session: its name, its specifications and its desktop picture.
#pragma once

#include "base/task.h"
#include "capture/wallpaper_provider.h"
#include "host/host_context.h"
#include "wire/wire_connection.h"

namespace wendrel::host {

class Preview {
public:
    Preview(const HostContext& context, const Uuid& hostID) : context_(context), hostID_(hostID) {}

    // Cheap unless the picture of the selected display is another file, or the file has changed.
    void refreshWallpaper();
    // `clientID` says whose remembered display modes to list.
    Task<> sendPreview(std::shared_ptr<wire::WireConnection> connection, Uuid clientID);

private:
    using Signature = std::pair<std::optional<Path>, std::filesystem::file_time_type>;

    Task<> publishWallpaper();

    HostContext context_;
    Uuid hostID_;
    std::optional<Signature> signature_;
    Promise<capture::WallpaperSnapshot> wallpaper_;
    QueuePtr loader_ = makeThreadQueue("app.wendrel.wallpaper");
    TaskScope publishing_{context_.queue};
};

}  // namespace wendrel::host
