/*
 * Carries out file requests on a real folder and turns each outcome into a status. execute()
 * checks the request, run() does the operation, and a refusal or standard exception on the way
 * becomes a response. An upload spans several requests: beginWrite creates a temporary file beside
 * the target, writes extend it in order, and commit renames it to the target or abort deletes it.
 */
#include "support/file_server/served_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/text.h"

namespace wendrel::test {
namespace {

using drive::FileOperation;
using drive::USBFileEntry;
using drive::USBFileRequest;

struct Refusal {
    int status;
};

void require(bool condition, int status = 409) {
    if (!condition) throw Refusal{status};
}

std::optional<USBFileEntry> entryOf(const Path& path) {
    struct stat facts {};
    // Follows symbolic links, so a dangling one gives nothing, as does a file that has just
    // vanished. list() skips both.
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return USBFileEntry{path.filename(), S_ISDIR(facts.st_mode), facts.st_size, Date(Seconds(facts.st_mtime))};
}

std::vector<USBFileEntry> list(const Path& folder) {
    std::vector<USBFileEntry> entries;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::optional<USBFileEntry> entry = entryOf(item);
        if (entry && !entry->name.starts_with(USBFileRequest::uploadPrefix)) entries.push_back(*entry);
    }
    // Counted after unfinished uploads are left out. 4,096 entries pass, and 4,097 are refused
    // with 409 instead of being cut short.
    require(entries.size() <= ServedFolder::longestListing);
    return entries;
}

Bytes readChunk(const Path& path, std::uint64_t offset) {
    const FileDescriptor file(checked(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open"));
    Bytes data(USBFileRequest::chunk);
    // Shrinks the buffer to what was read. Reading a 10-byte file from offset 10 gives empty data
    // and still succeeds.
    data.resize(checked(::pread(file.get(), data.data(), data.size(), static_cast<off_t>(offset)), "read"));
    return data;
}

}  // namespace

ServedFolder::~ServedFolder() {
    for (const auto& [id, upload] : uploads_) ::unlink(upload.temporary.c_str());
}

drive::USBFileResponse ServedFolder::execute(const USBFileRequest& request) {
    try {
        require(request.valid() && request.shareID == shareID_ && is_directory(folder_), 403);
        drive::USBFileResponse response{request.id};
        response.status = run(request, response);
        return response;
    } catch (const Refusal& refusal) {
        // Starts a fresh response, so nothing that run() had already filled in goes out with a
        // failure.
        return {request.id, refusal.status};
    } catch (const std::exception&) {
        // Absent optional values, unknown upload IDs and file system errors all end here.
        return {request.id, 409};
    }
}

int ServedFolder::run(const USBFileRequest& request, drive::USBFileResponse& response) {
    const Path path = locate(request.path);
    // Checked only when called, because beginWrite and mkdir may name something that does not
    // exist yet.
    const auto existing = [&]() -> const Path& {
        require(exists(path), 404);
        return path;
    };
    switch (request.operation) {
    case FileOperation::list: response.entries = list(existing()); return 200;
    case FileOperation::stat: response.entries = std::vector{entryOf(existing()).value()}; return 200;
    case FileOperation::read: response.data = readChunk(existing(), request.offset); return 200;
    case FileOperation::beginWrite:
        require(!request.path.empty());
        response.uploadID = beginUpload(path);
        return 200;
    case FileOperation::write: {
        Upload& upload = uploadOf(request);
        // Chunks must follow on without gaps or repeats: after 100 bytes only offset 100 is
        // accepted, and sending offset 0 again gives 409.
        require(request.offset == upload.written);
        writeAll(upload.file.get(), request.data.value());
        upload.written += request.data->size();
        return 200;
    }
    case FileOperation::commit:
        // Replaces an existing file in one step. The upload is forgotten only afterwards, so after
        // a failed rename it can still be committed again or aborted.
        rename(uploadOf(request).temporary, path);
        uploads_.erase(*request.uploadID);
        return 201;
    case FileOperation::abort:
        remove(uploads_.at(request.uploadID.value()).temporary);
        uploads_.erase(*request.uploadID);
        return 200;
    case FileOperation::mkdir: require(create_directory(path)); return 201;
    case FileOperation::move: {
        const Path& source = existing();
        const Path destination = locate(request.destination.value());
        require(!request.path.empty() && !request.destination->empty());
        // With case ignored, moving notes.txt to Notes.txt locates the source itself as the
        // destination, which must not count as a conflict. The rename then takes the last name as
        // requested, not as located, or the new case would be lost.
        require(!exists(destination) || equivalent(source, destination));
        rename(source, destination.parent_path() / request.destination->back());
        return 201;
    }
    case FileOperation::remove:
        require(!request.path.empty());
        remove_all(existing());
        return 204;
    }
    return 409;
}

Path ServedFolder::locate(const drive::SharePath& path) const {
    Path located = folder_;
    // Each name is looked up in the folder as spelled so far, so DOCS/a.txt can lead to
    // Docs/A.txt. An empty path gives the shared folder itself.
    for (const std::string& name : path) located /= spelling(located, name);
    return located;
}

std::string ServedFolder::spelling(const Path& folder, const std::string& name) const {
    // An exact match wins over one in another case. A name under a missing folder comes back
    // unchanged, for the caller to find absent.
    if (names_ == NameCase::exact || exists(folder / name) || !is_directory(folder)) return name;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string found = item.path().filename();
        if (lowerAscii(found) == lowerAscii(name)) return found;
    }
    return name;
}

Uuid ServedFolder::beginUpload(const Path& target) {
    require(uploads_.size() < maximumUploads);
    const Uuid id = Uuid::random();
    const Path temporary = target.parent_path() / (std::string(USBFileRequest::uploadPrefix) + id.text());
    // Lies in the target's own folder, so that commit can rename it within one file system. A
    // missing parent folder makes the open fail, which gives 409.
    FileDescriptor file(checked(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), "open"));
    uploads_[id] = {target, temporary, std::move(file)};
    return id;
}

ServedFolder::Upload& ServedFolder::uploadOf(const USBFileRequest& request) {
    Upload& upload = uploads_.at(request.uploadID.value());
    // Ties the ID to the path given at beginWrite, so it cannot write or commit to another target.
    require(upload.target == locate(request.path));
    return upload;
}

}  // namespace wendrel::test
