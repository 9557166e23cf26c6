// What it takes to show a WebDAV server of our own as a drive in the file manager.
#pragma once

#include <cstdint>
#include <string>

#include "base/function.h"

namespace wendrel::platform {

// Every call blocks, and may send requests to the drive's server: never make one on the thread that serves it.
class DriveMounter {
public:
    virtual ~DriveMounter() = default;

    // Mounts an http:// address without asking the user anything, and gives the mount point. Throws an Error.
    virtual std::string mount(const std::string& url, const std::string& user, const std::string& password) = 0;
    virtual bool isMountedDrive(const std::string& path) = 0;
    // Never by force: false while files on it are open. True when nothing is mounted there.
    virtual bool unmount(const std::string& path) = 0;
    // `onUnmount` runs on any thread, perhaps more than once, and never after the handle has been dropped. The handle
    // is empty when the drive cannot be watched.
    virtual Handle watch(const std::string& path, std::function<void()> onUnmount) = 0;
};

// Withdrawn when it is destroyed.
class LocalHostName {
public:
    virtual ~LocalHostName() = default;

    // False once the system has taken the name away.
    virtual bool active() const = 0;
};

class LocalHostNames {
public:
    virtual ~LocalHostNames() = default;

    // Makes a name stand for 127.0.0.1, on this computer only. May block. Null when it cannot.
    virtual std::unique_ptr<LocalHostName> registerLoopbackName(const std::string& hostname) = 0;
};

// The progress that the file manager shows on one file, until this is destroyed.
class FileProgress {
public:
    virtual ~FileProgress() = default;

    virtual void update(std::int64_t completedUnits, std::int64_t totalUnits) = 0;
    virtual void cancel() = 0;
};

// It and its progress objects are used on one queue, which is not the main one.
class FileProgressDisplay {
public:
    struct Transfer {
        std::string path;
        bool uploading = false;
        std::int64_t totalUnits = 1;
        // The user has cancelled it. Runs on any thread.
        std::function<void()> onCancel;
    };

    virtual ~FileProgressDisplay() = default;

    // Null when the file manager has no such display.
    virtual std::unique_ptr<FileProgress> publish(Transfer transfer) = 0;
};

}  // namespace wendrel::platform
