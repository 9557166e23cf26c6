/*
 * Reads and replaces whole files, and wraps a few descriptor calls so that failures become
 * exceptions. `replaceFile` ties most of it together: it makes the folder, fills a temporary file
 * through `writeAll`, and renames it over the target, so a reader sees either the old contents or
 * the new.
 */
#include "base/files.h"

#include <array>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "base/function.h"

namespace wendrel {

std::optional<std::string> readFile(const Path& path, std::size_t maximumSize) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file && errno == ENOENT) return std::nullopt;
    checked(file.get(), path.native());

    std::string contents;
    std::array<char, 16384> buffer;
    while (const auto count =
               checked(TEMP_FAILURE_RETRY(::read(file.get(), buffer.data(), buffer.size())), path.native())) {
        contents.append(buffer.data(), count);
        // Checked after each piece, so at most one buffer is held beyond the limit.
        if (contents.size() > maximumSize) throw posixError(EFBIG, path.native());
    }
    return contents;
}

void replaceFile(const Path& path, std::string_view contents) {
    makePrivateFolder(path.parent_path());
    // In the target's own folder, because a rename cannot cross file systems.
    std::string temporary = path.native() + ".XXXXXX";
    const FileDescriptor file(checked(::mkostemp(temporary.data(), O_CLOEXEC), path.native()));
    // Removes the temporary file if a later step throws; after the rename that name is gone, so
    // the handle is detached.
    Handle removal([&] { ::unlink(temporary.c_str()); });
    writeAll(file.get(), asBytes(contents));
    // Synced before the rename, or a crash could leave the new name on incomplete contents.
    checked(::fsync(file.get()), path.native());
    checked(::rename(temporary.c_str(), path.c_str()), path.native());
    removal.detach();

    // Makes the rename itself last through a crash. Failure is ignored, as the new contents are
    // already in place.
    const FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
}

void makePrivateFolder(const Path& path) {
    std::error_code ignored;
    if (path.empty() || std::filesystem::is_directory(path, ignored)) return;
    makePrivateFolder(path.parent_path());
    if (::mkdir(path.c_str(), 0700) == 0) return;
    const int failure = errno;
    // Another process may have made the folder since the first check, which is as good as making
    // it here.
    if (!std::filesystem::is_directory(path, ignored)) throw posixError(failure, path.native());
}

void writeAll(int descriptor, ByteView bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes; the rest go round again.
        bytes = bytes.subspan(checked(TEMP_FAILURE_RETRY(::write(descriptor, bytes.data(), bytes.size())), "write"));
    }
}

void setNonBlocking(int descriptor) {
    checked(::fcntl(descriptor, F_SETFL, checked(::fcntl(descriptor, F_GETFL), "fcntl") | O_NONBLOCK), "fcntl");
}

Pipe makePipe() {
    int ends[2];
    checked(::pipe2(ends, O_CLOEXEC), "pipe");
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

Path programFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace wendrel
