#include "diagnostics/rotating_log.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/xattr.h>

#include "base/error.h"
#include "base/uuid.h"

namespace wendrel::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view namePrefix = "stream-";
constexpr std::string_view nameExtension = ".jsonl";

struct LogFile {
    fs::file_time_type modified;
    Path path;

    auto operator<=>(const LogFile&) const = default;
};

// Oldest first.
std::vector<LogFile> listLogFiles(const Path& directory) {
    std::vector<LogFile> files;
    std::error_code error, ignored;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        const Path& path = entry->path();
        if (!path.filename().native().starts_with(namePrefix) || path.extension() != nameExtension) continue;
        if (fs::is_regular_file(entry->symlink_status(ignored)))
            files.push_back({entry->last_write_time(ignored), path});
    }
    std::ranges::sort(files);
    return files;
}

// A hint that some backup programs take, and some file systems cannot hold.
void excludeFromBackups(const Path& directory) {
    constexpr std::string_view no = "false";
    ::setxattr(directory.c_str(), "user.xdg.robots.backup", no.data(), no.size(), 0);
}

}  // namespace

bool RotatingLog::fits(const std::string& line) const {
    return std::ssize(line) <= std::min(limits_.fileBytes, maximumLineBytes);
}

void RotatingLog::append(std::span<const std::string> lines, Uptime now) {
    if (lines.empty()) return;
    std::string batch;
    for (const std::string& line : lines) {
        if (!file_ || bytes_ + std::ssize(batch) + std::ssize(line) > limits_.fileBytes) {
            write(std::exchange(batch, {}));
            rotate();
        }
        batch += line;
    }
    write(batch);
    if (now - lastSync_ >= syncInterval) {
        checked(::fdatasync(file_.get()), current_.native());
        lastSync_ = now;
    }
}

void RotatingLog::close() {
    if (file_) ::fdatasync(file_.get());
    file_.reset();
    current_.clear();
    bytes_ = 0;
}

void RotatingLog::write(const std::string& lines) {
    if (lines.empty()) return;
    try {
        writeAll(file_.get(), asBytes(lines));
    } catch (const Error&) {
        // A full disk must not leave half a line behind.
        checked(::ftruncate(file_.get(), bytes_), current_.native());
        throw;
    }
    bytes_ += std::ssize(lines);
}

void RotatingLog::rotate() {
    close();
    makePrivateFolder(directory_);
    excludeFromBackups(directory_);
    const Path path = directory_ / (std::string(namePrefix) + Uuid::random().text()).append(nameExtension);
    file_.reset(checked(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), path.native()));
    current_ = path;
    prune();
}

void RotatingLog::prune() const {
    const std::vector<LogFile> files = listLogFiles(directory_);
    const auto oldestKept = fs::file_time_type::clock::now() - limits_.maxAge;
    std::int64_t remaining = std::ssize(files);
    for (const auto& [modified, path] : files) {
        if (path == current_ || (remaining <= limits_.fileCount && modified >= oldestKept)) continue;
        std::error_code ignored;
        fs::remove(path, ignored);
        --remaining;
    }
}

}  // namespace wendrel::diagnostics
