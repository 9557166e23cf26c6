// The border between URLs and paths inside the share. Every URL of the drive is "/" the share's id "/" the drive's
// name "/" the path.
#pragma once

#include "drive/file_messages.h"

namespace wendrel::drive {

class SharePaths {
public:
    explicit SharePaths(const USBShareInfo& share);

    // What the file manager calls the volume.
    const std::string& driveName() const { return driveName_; }
    // The last name of the path, or else the drive's.
    const std::string& displayName(const SharePath& path) const { return path.empty() ? driveName_ : path.back(); }

    // Of a request's target or a destination. Nothing for a place outside the drive. The names are not checked.
    std::optional<SharePath> pathComponents(std::string_view target) const;
    std::string href(const SharePath& path, bool directory) const;

    // The answer to PROPFIND for an item and its children. A child whose name is none is left out.
    std::string multistatus(const SharePath& path, const USBFileEntry& item,
                            const std::vector<USBFileEntry>& children) const;

private:
    std::string xml(const USBFileEntry& entry, const SharePath& path) const;

    std::string shareID_;
    std::string driveName_;
};

}  // namespace wendrel::drive
