#include "direct/direct_control_pipe.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "direct/direct_trace.h"

namespace wendrel::direct {
namespace {

constexpr std::int64_t lowestFileRate = 8'192, highestFileRate = 1'048'576;
constexpr Seconds longestWaitAfterRateChange = 125ms;

std::int32_t handOver(const std::uint8_t* bytes, std::int32_t length, void* context) {
    const auto& output = static_cast<DirectControlPipe*>(context)->onOutput;
    return output && output(ByteView(bytes, length)) ? 0 : -1;
}

bool mustWait(int error) {
    return error == EAGAIN || error == EINTR;
}

}  // namespace

DirectControlPipe::DirectControlPipe(std::uint8_t stream, QueuePtr queue)
    : stream_(stream), queue_(std::move(queue)), engine_(WNControlCreate(this, handOver)) {
    if (!engine_) throw UrlError(UrlError::Code::cannotConnectToHost);
}

void DirectControlPipe::connect(std::uint16_t port) {
    if (stopped() || socket_) return;
    try {
        // So that the listener can tell the connection as its own from the moment that it arrives.
        FileDescriptor socket = bindTcp(SocketAddress::loopback(0));
        notify(onTCPPeer, SocketAddress::localOf(socket.get()));
        attach(connectTcp(std::move(socket), SocketAddress::loopback(port)));
    } catch (const Error&) {
        fail("failed");
    }
}

void DirectControlPipe::attach(FileDescriptor socket) {
    if (stopped() || socket_) return;
    socket_ = std::move(socket);
    writable_ = queue_->watch(socket_.get(), Readiness::writable, [this] { connected(); });
}

void DirectControlPipe::connected() {
    writable_.reset();
    if (socketError(socket_.get()) != 0) return fail("failed");
    DirectTrace::note("local pipe ready stream={}", stream_);
    tcpReady_ = true;
    drain();
    read();
}

void DirectControlPipe::input(ByteView datagram) {
    WNControlInput(engine_.get(), datagram.data(), static_cast<std::int32_t>(datagram.size()));
    drain();
}

void DirectControlPipe::tick(Uptime now) {
    WNControlTick(engine_.get(), static_cast<std::uint32_t>(std::llround(milliseconds(now.time_since_epoch()))));
    submitPending();
    drain();
    read();
}

void DirectControlPipe::setFileTransferRate(std::int64_t bytesPerSecond) {
    fileRate_ = std::clamp(bytesPerSecond, lowestFileRate, highestFileRate);
    fileNextWrite_ = std::min(fileNextWrite_, queue_->now() + longestWaitAfterRateChange);
}

// Files keep few segments on their way, so that they cannot crowd out video.
bool DirectControlPipe::engineHasRoom() const {
    constexpr std::int64_t ordinary = 64, fewestForFiles = 8, mostForFiles = 16, ratePerSegment = 32'768;
    const std::int64_t limit =
        stream_ == fileStream ? std::clamp(fileRate_ / ratePerSegment, fewestForFiles, mostForFiles) : ordinary;
    return WNControlPending(engine_.get()) < limit;
}

// For files, one tick's worth.
std::size_t DirectControlPipe::readSize() const {
    constexpr std::int64_t ticksPerSecond = 100, smallest = 1'024, largest = 16'384;
    return stream_ == fileStream ? std::clamp(fileRate_ / ticksPerSecond, smallest, largest) : chunkSize;
}

void DirectControlPipe::read() {
    while (tcpReady_ && pending_.empty() && engineHasRoom()) {
        const ssize_t count = ::recv(socket_.get(), scratch_.data(), readSize(), 0);
        if (count == 0) return fail("ended");
        if (count < 0 && !mustWait(errno)) return fail("failed");
        if (count < 0) {
            if (!readable_) readable_ = queue_->watch(socket_.get(), Readiness::readable, [this] { read(); });
            return;
        }
        pending_.assign(scratch_.begin(), scratch_.begin() + count);
        submitPending();
    }
    // The next tick looks again.
    readable_.reset();
}

void DirectControlPipe::submitPending() {
    const Uptime now = queue_->now();
    if (pending_.empty() || !engineHasRoom() || now < fileNextWrite_) return;
    if (WNControlSend(engine_.get(), pending_.data(), static_cast<std::int32_t>(pending_.size())) != 0) return;
    if (stream_ == fileStream) {
        // A chunk lasts about one tick. Counting from a tick that came a little late would miss the next one.
        const Uptime start = std::max(fileNextWrite_, now - tickInterval / 2);
        fileNextWrite_ = start + Seconds(static_cast<double>(pending_.size()) / static_cast<double>(fileRate_));
    }
    pending_.clear();
}

bool DirectControlPipe::gatherChunk() {
    constexpr std::size_t fullEnough = 64'000;
    std::size_t size = 0;
    while (size < fullEnough) {
        const std::int32_t count =
            WNControlReceive(engine_.get(), scratch_.data() + size, static_cast<std::int32_t>(chunkSize - size));
        // Otherwise the stream would stay shut behind it.
        if (count == unreadableMessage) {
            fail("unreadable");
            return false;
        }
        if (count <= 0) break;
        size += count;
    }
    append(unwritten_, ByteView(scratch_).first(size));
    return true;
}

void DirectControlPipe::drain() {
    while (tcpReady_ && !writable_) {
        if (unwritten_.empty() && !gatherChunk()) return;
        if (unwritten_.empty()) return;
        const ssize_t count = ::send(socket_.get(), unwritten_.data(), unwritten_.size(), MSG_NOSIGNAL);
        if (count >= 0) {
            unwritten_.erase(unwritten_.begin(), unwritten_.begin() + count);
        } else if (mustWait(errno)) {
            writable_ = queue_->watch(socket_.get(), Readiness::writable, [this] {
                writable_.reset();
                drain();
            });
        } else {
            fail("failed");
        }
    }
}

void DirectControlPipe::fail(std::string_view state) {
    DirectTrace::note("local pipe closed stream={} state={}", stream_, state);
    tcpReady_ = false;
    readable_.reset();
    notify(onFailure);
}

void DirectControlPipe::stop() {
    tcpReady_ = false;
    readable_.reset();
    writable_.reset();
    socket_.reset();
    pending_.clear();
    onOutput = nullptr;
    onFailure = nullptr;
    onTCPPeer = nullptr;
    engine_.reset();
}

}  // namespace wendrel::direct
