// Child processes and the signals that end our own. A child gets an argument vector, never a shell line, and
// inherits no descriptor but the three that it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/file_descriptor.h"
#include "base/queue.h"

namespace wendrel {

struct Launch {
    // The first is the program. Without a "/" it is looked up on the PATH.
    std::vector<std::string> arguments;
    // Descriptors for the child's standard streams. Those left out are the null device.
    int input = -1, output = -1, error = -1;
    // "NAME=value" entries that add to or replace our own environment.
    std::vector<std::string> environment;
    // In a session of its own, out of reach of whatever ends our process group.
    bool detached = false;
};

// Letting go of a child does not end it; it is still reaped when it exits.
class ChildProcess {
public:
    // Throws a POSIX Error when the program cannot be started.
    explicit ChildProcess(const Launch& launch);
    ChildProcess(ChildProcess&&) noexcept = default;
    ~ChildProcess();

    pid_t id() const { return id_; }
    // Does nothing once the child has exited, so it never hits a stranger that took over its id.
    void signal(int number) const;
    void terminate() const;

    // The exit code, or 128 plus the signal that ended it. Nothing while it still runs after `patience`.
    std::optional<int> wait(Seconds patience = 0s);
    bool running() { return !wait(); }
    // Readable once the child has exited: for `Queue::watch`.
    int exitDescriptor() const { return process_.get(); }

private:
    pid_t id_ = 0;
    FileDescriptor process_;
    std::optional<int> status_;
};

// Left to itself, the allocator learns from an encoder's large buffers to hoard memory in every thread's heap.
// The first call, at start, stops that; the second hands back the free pages that remain.
void keepHeapsSmall();
void releaseUnusedMemory();

// Turns the given signals into calls on the queue, until the handle is dropped. From then on they are ignored, so
// that a second one cannot cut an orderly end short. One at a time per process.
Handle handleSignals(Queue& queue, const std::vector<int>& numbers, std::function<void(int)> handler);

}  // namespace wendrel
