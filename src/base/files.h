// Our files are private to the user, and never seen half written. Failures throw a POSIX Error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/file_descriptor.h"

namespace wendrel {

using Path = std::filesystem::path;

// Nothing when there is no such file.
std::optional<std::string> readFile(const Path& path, std::size_t maximumSize = 64 << 20);
// Writes, syncs and renames into place, with mode 0600. Makes the folders that are missing.
void replaceFile(const Path& path, std::string_view contents);
// The folders that it makes get mode 0700.
void makePrivateFolder(const Path& path);
// For a blocking descriptor.
void writeAll(int descriptor, ByteView bytes);

void setNonBlocking(int descriptor);

struct Pipe {
    FileDescriptor readEnd, writeEnd;
};
Pipe makePipe();

// The folder of the running program, where its helpers are.
Path programFolder();

}  // namespace wendrel
