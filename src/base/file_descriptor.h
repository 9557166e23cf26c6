/*
 * Closes a descriptor when its owner is destroyed or given another, with -1 standing for none;
 * moving leaves the source empty, so one object at a time closes it.
 */
#pragma once

#include <utility>

#include <unistd.h>

namespace wendrel {

// Owns one descriptor. Ours are always opened close-on-exec.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }
    // The new value is stored before the old descriptor is closed. Descriptor 0 is valid and is
    // closed too.
    void reset(int replacement = -1) {
        if (const int previous = std::exchange(descriptor_, replacement); previous >= 0) ::close(previous);
    }

private:
    int descriptor_ = -1;
};

}  // namespace wendrel
