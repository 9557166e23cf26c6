// The client's side of the file RPC, carried out on a real folder. For one thread at a time.
#pragma once

#include "base/files.h"
#include "drive/file_messages.h"

namespace wendrel::test {

// `ignored` finds a name in any case, and renames as a volume does that keeps the case it is given: the default of
// the client's platform, and of FAT and exFAT drives.
enum class NameCase { exact, ignored };

class ServedFolder {
public:
    static constexpr std::size_t maximumUploads = 4;
    static constexpr std::size_t longestListing = 4'096;

    ServedFolder(Path folder, Uuid shareID, NameCase names = NameCase::exact)
        : folder_(std::move(folder)), shareID_(shareID), names_(names) {}
    // Discards the uploads that are still open.
    ~ServedFolder();

    drive::USBFileResponse execute(const drive::USBFileRequest& request);

private:
    struct Upload {
        Path target, temporary;
        FileDescriptor file;
        std::uint64_t written = 0;
    };

    // Gives the status of success, and throws anything else.
    int run(const drive::USBFileRequest& request, drive::USBFileResponse& response);
    Path locate(const drive::SharePath& path) const;
    // The name as `folder` has it.
    std::string spelling(const Path& folder, const std::string& name) const;
    Uuid beginUpload(const Path& target);
    Upload& uploadOf(const drive::USBFileRequest& request);

    Path folder_;
    Uuid shareID_;
    NameCase names_;
    std::map<Uuid, Upload> uploads_;
};

}  // namespace wendrel::test
