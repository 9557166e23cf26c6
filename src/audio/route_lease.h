// What lets the user's devices come back after a crash: a lease in the user defaults that names them, and a tool that
// waits for the host to end. The tool acts only while the lease still carries the owner that it was started with.
#pragma once

#include <map>
#include <span>

#include "base/files.h"
#include "base/process.h"
#include "platform/user_defaults.h"

namespace wendrel::audio {

class RouteLease {
public:
    using Entries = std::map<std::string, std::string>;

    RouteLease(platform::UserDefaults& defaults, std::string key) : defaults_(defaults), key_(std::move(key)) {}

    // Stores the entries under a new owner, which it gives. Throws when they cannot be stored: nothing may be
    // switched then, since no tool could switch it back.
    std::string take(Entries entries);
    void remove();

    // Nothing unless the lease is there and all its entries are text.
    std::optional<Entries> read() const;
    std::optional<std::string> entry(const std::string& name) const;
    // Looks at what is stored now, which another process may have changed.
    bool isOwnedBy(const std::string& owner) const;

private:
    platform::UserDefaults& defaults_;
    std::string key_;
};

// A restore tool's command line, after the program's name.
struct RestoreArguments {
    pid_t host;
    std::string device;
    std::string systemDevice;
    std::string preferenceDomain;
    std::string owner;

    static std::optional<RestoreArguments> parse(std::span<const std::string> arguments);
};

// The host's handle on one of the tools. A tool that is running when this goes away runs on.
class RestoreTool {
public:
    // Without an executable there is no watchdog.
    RestoreTool(std::optional<Path> executable, std::string preferenceDomain)
        : executable_(std::move(executable)), preferenceDomain_(std::move(preferenceDomain)) {}

    bool isExecutable() const;
    // Replaces the one that is running. Throws when it cannot be launched.
    void start(const std::string& device, const std::string& systemDevice, const std::string& owner);
    void stop();

private:
    std::optional<Path> executable_;
    std::string preferenceDomain_;
    std::optional<ChildProcess> watcher_;
};

}  // namespace wendrel::audio
