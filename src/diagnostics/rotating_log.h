// The diagnostics folder: files of whole lines, bounded in size, number and age. Only regular files named
// "stream-….jsonl" are ours; nothing else there is counted or removed. Used on one queue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

namespace wendrel::diagnostics {

struct DiagnosticLimits {
    std::int64_t fileBytes = 8'000'000;
    std::int64_t fileCount = 32;
    Seconds maxAge = std::chrono::days{7};
    std::int64_t pending = 64;  // writes that may wait for the disk
};

class RotatingLog {
public:
    static constexpr std::int64_t maximumLineBytes = 8192;
    static constexpr Seconds syncInterval = 5s;

    RotatingLog(Path directory, DiagnosticLimits limits) : directory_(std::move(directory)), limits_(limits) {}

    bool fits(const std::string& line) const;
    // Takes lines that fit, with one write for each file that they touch. Throws a POSIX Error.
    void append(std::span<const std::string> lines, Uptime now);
    // The next line starts a new file.
    void close();

private:
    void write(const std::string& lines);
    void rotate();
    void prune() const;

    Path directory_;
    DiagnosticLimits limits_;
    Path current_;
    FileDescriptor file_;
    std::int64_t bytes_ = 0;
    Uptime lastSync_{};
};

}  // namespace wendrel::diagnostics
