/*
 * Starts a child with posix_spawnp and follows it through a pidfd, which serves for signalling and
 * for polling its exit. The constructor opens the pidfd right after the spawn, wait reaps the
 * child once and keeps its status, and the destructor leaves a child that still runs to a thread
 * that reaps it. Signals to our own process take another path: the handler writes the number to a
 * pipe, whose write end is in a global, and a watch on the queue reads it.
 */
#include "base/process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "base/error.h"
#include "base/files.h"

namespace wendrel {
namespace {

// The pointers borrow from the texts, which must outlive their use. The null ends the list, as
// exec expects.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> entries = changes;
    for (char** own = environ; *own != nullptr; ++own) {
        const std::string_view entry = *own;
        // The name keeps its "=", so a change "LANG=C" replaces "LANG=de" but leaves "LANGUAGE=de"
        // in place.
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        if (std::ranges::none_of(changes, [&](const std::string& change) { return change.starts_with(name); })) {
            entries.emplace_back(entry);
        }
    }
    return entries;
}

pid_t spawn(const Launch& launch) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    const Handle cleanUp([&] {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    });

    // Counts through 0, 1 and 2 and ends at 3, where the closing starts. The actions run in the
    // order added, so the given descriptors are duplicated before they are closed.
    int stream = STDIN_FILENO;
    for (int given : {launch.input, launch.output, launch.error}) {
        if (given >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions, given, stream++);
        } else {
            ::posix_spawn_file_actions_addopen(&actions, stream++, "/dev/null", O_RDWR, 0);
        }
    }
    // Libraries do not all open their descriptors close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, stream);

    // Blocked and ignored signals survive an exec. The empty set unblocks them all in the child,
    // and the full set then restores their default actions.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (launch.detached ? POSIX_SPAWN_SETSID : 0));

    // Needs a name, because the pointers passed below borrow from it until the spawn returns.
    const std::vector<std::string> environment = environmentWith(launch.environment);
    const std::string& program = launch.arguments.at(0);
    pid_t id = 0;
    const int failure = ::posix_spawnp(&id, program.c_str(), &actions, &attributes, pointersTo(launch.arguments).data(),
                                       pointersTo(environment).data());
    // The call returns its error number and does not report it through errno.
    if (failure != 0) throw posixError(failure, program);
    return id;
}

std::atomic<int> signalPipe = -1;

// Interrupts arbitrary code, so it calls only write, which is async-signal-safe, and restores
// errno for code that was about to read it. Signal numbers fit in a byte.
void forwardSignal(int number) {
    const int interrupted = errno;
    const auto byte = static_cast<std::uint8_t>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe, &byte, 1);
    errno = interrupted;
}

}  // namespace

// The id is declared before the descriptor, so the spawn comes first. An exited child keeps its id
// until it is reaped, so the pidfd cannot name another process.
ChildProcess::ChildProcess(const Launch& launch)
    : id_(spawn(launch)), process_(static_cast<int>(::syscall(SYS_pidfd_open, id_, 0))) {
    if (process_) return;
    // Saved before the next calls overwrite it. No destructor runs after a constructor throws, so
    // the child is ended and reaped here.
    const int failure = errno;
    ::kill(id_, SIGKILL);
    ::waitpid(id_, nullptr, 0);
    throw posixError(failure, launch.arguments.front());
}

ChildProcess::~ChildProcess() {
    // With no patience, wait reaps a child that has already exited. Otherwise the thread does it,
    // so that letting go never blocks.
    if (!process_ || wait()) return;
    std::thread([id = id_] { TEMP_FAILURE_RETRY(::waitpid(id, nullptr, 0)); }).detach();
}

void ChildProcess::signal(int number) const {
    ::syscall(SYS_pidfd_send_signal, process_.get(), number, nullptr, 0);
}

void ChildProcess::terminate() const {
    signal(SIGTERM);
}

std::optional<int> ChildProcess::wait(Seconds patience) {
    // A child can be reaped only once, so later calls get the kept status.
    if (status_) return status_;
    pollfd exit{.fd = process_.get(), .events = POLLIN};
    if (TEMP_FAILURE_RETRY(::poll(&exit, 1, static_cast<int>(milliseconds(patience)))) <= 0) return std::nullopt;
    int status = 0;
    TEMP_FAILURE_RETRY(::waitpid(id_, &status, 0));
    // An exit with 3 gives 3; an end by SIGKILL, which is 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void keepHeapsSmall() {
    // Setting the threshold also turns off glibc's own adjustment of it. Blocks from 1 MiB up get
    // their own mapping, which goes back to the kernel when freed.
    constexpr int largeBlock = 1 << 20;
    ::mallopt(M_MMAP_THRESHOLD, largeBlock);
}

void releaseUnusedMemory() {
    ::malloc_trim(0);
}

Handle handleSignals(Queue& queue, const std::vector<int>& numbers, std::function<void(int)> handler) {
    Pipe pipe = makePipe();
    setNonBlocking(pipe.readEnd.get());
    setNonBlocking(pipe.writeEnd.get());
    // Set before the handlers are installed, so that the first signal finds the pipe. Neither end
    // blocks: a full pipe cannot hang the handler, nor an empty one the queue.
    signalPipe = pipe.writeEnd.get();

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    action.sa_flags = SA_RESTART;
    for (int number : numbers) ::sigaction(number, &action, nullptr);

    const int source = pipe.readEnd.get();
    // Takes one byte per run. The watch runs again while more are waiting.
    Watch watch = queue.watch(source, Readiness::readable, [source, handler = std::move(handler)] {
        if (std::uint8_t number = 0; ::read(source, &number, 1) == 1) handler(number);
    });
    return Handle([numbers, pipe = std::move(pipe), watch = std::move(watch)]() mutable {
        // The order matters: the signals are ignored before the pipe's number is cleared, and the
        // watch is dropped before the pipe closes along with this function.
        for (int number : numbers) std::signal(number, SIG_IGN);
        signalPipe = -1;
        watch.reset();
    });
}

}  // namespace wendrel
