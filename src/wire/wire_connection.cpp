/*
 * Drives a connection from handshake to closure on its queue. `shakeHands` repeats until TLS is
 * ready, after which `receive` feeds the parser and hands out packets, while `transmit` drains the
 * frames that `send` has queued from any thread. The mutex guards only what other threads touch:
 * readiness, the closure and the waiting frames with their byte count. Every ending passes through
 * `finish`, which acts once.
 */
#include "wire/wire_connection.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/socket.h"
#include "wire/language.h"

namespace wendrel::wire {
namespace {

using Reason = WireClosure::Reason;
using Status = TlsStream::Status;

// The most plaintext that one TLS 1.2 record can hold, so a single read can empty any record.
constexpr std::size_t recordSize = 16'384;
// An empty packet costs 512 bytes to hold, so reading stops once 2049 of them are held: 2048 reach
// the limit exactly and do not exceed it.
constexpr std::size_t maximumHeldBytes = 1 << 20;
// What a packet costs to hold besides its payload, so that a flood of empty ones counts too.
constexpr std::size_t heldOverhead = 512;

// Bulk traffic leaves in slices of about this duration, so that it never makes a burst in front of the video.
constexpr Seconds bulkSlice = 10ms;
constexpr std::size_t smallestBulkSlice = 1024;
// What the smallest slice takes at the lowest rate: 1024 / 8192 of a second.
constexpr Seconds longestBulkWait = 125ms;

}  // namespace

std::string WireClosure::text() const {
    switch (reason) {
    case Reason::malformed:
        return L("올바르지 않은 데이터를 받았습니다.", "Invalid data was received.", "無効なデータを受信しました。",
                 "收到了无效数据。");
    case Reason::authentication:
        return L("기기를 인증하지 못했습니다.", "The device could not be authenticated.",
                 "デバイスを認証できませんでした。", "无法验证设备。");
    case Reason::startupTimeout:
        return L("연결 시간이 초과되었습니다.", "The connection timed out.", "接続がタイムアウトしました。",
                 "连接超时。");
    default: return L("연결이 종료되었습니다.", "The connection closed.", "接続が終了しました。", "连接已关闭。");
    }
}

// The address is taken from `stream_`, which is declared and so initialized before it; the
// parameter has been moved from by then. The copy outlives the stream.
WireConnection::WireConnection(QueuePtr queue, std::unique_ptr<TlsStream> stream)
    : queue_(std::move(queue)), stream_(std::move(stream)), remoteAddress_(SocketAddress::peerOf(stream_->socket())) {}

void WireConnection::start() {
    queue_->post(weakly(this, [](WireConnection& self) {
        if (!self.stream_) return;
        self.startup_ = self.queue_->after(
            startupLimit, weakly(&self, [](WireConnection& late) { late.finish({Reason::startupTimeout}); }));
        self.shakeHands();
    }));
}

void WireConnection::cancel() {
    // Holds the connection itself, not a weak reference as elsewhere, so that `onClose` still
    // comes if the caller lets go at once. Being posted, it does not take the stream away from a
    // callback that is running.
    queue_->post([self = shared_from_this()] { self->finish({Reason::local}); });
}

void WireConnection::shakeHands() {
    // Each step sets its own watch, because the handshake may want to write where it last waited
    // to read.
    reading_.reset();
    const TlsStream::Step step = stream_->handshake();
    if (stream_->spoken() && handshakeBegun_.load() == never) handshakeBegun_ = queue_->now();
    if (step.status == Status::wantsRead || step.status == Status::wantsWrite) {
        const Readiness wanted = step.status == Status::wantsRead ? Readiness::readable : Readiness::writable;
        reading_ = queue_->watch(stream_->socket(), wanted, weakly(this, &WireConnection::shakeHands));
        return;
    }
    if (step.status != Status::done) {
        return fail(step, step.status == Status::tlsFailure ? Reason::authentication : Reason::state);
    }

    startup_.reset();
    {
        // Under the lock because `send` reads it on other threads, and before `onReady` so that
        // this callback can already send.
        const std::lock_guard lock(mutex_);
        ready_ = true;
    }
    watchForReading();
    notify(onReady, stream_->key());
}

void WireConnection::watchForReading() {
    if (!stream_ || heldBytes_ > maximumHeldBytes) return reading_.reset();
    if (!reading_)
        reading_ = queue_->watch(stream_->socket(), Readiness::readable, weakly(this, &WireConnection::receive));
}

// One whole TLS record at a time: nothing stays behind in the library, and other connections get their turn.
void WireConnection::receive() {
    std::array<std::uint8_t, recordSize> buffer;
    const TlsStream::Step step = stream_->read(buffer);
    if (step.status == Status::wantsRead || step.status == Status::wantsWrite) return;
    if (step.status != Status::done) return fail(step, Reason::receive);

    std::vector<Packet> packets;
    try {
        packets = parser_.feed(ByteView(buffer).first(step.value));
    } catch (const WireError&) {
        return finish({Reason::malformed});
    }
    for (Packet& packet : packets) notify(onPacket, std::move(packet));
    // Comes after the callbacks, so that the handles they took from `holdReading` are counted. The
    // packets of one read are all delivered, even when they pass the limit.
    watchForReading();
}

std::optional<Uptime> WireConnection::handshakeBegun() const {
    const Uptime begun = handshakeBegun_;
    return begun != never ? std::optional(begun) : std::nullopt;
}

// The stream goes only once the closure is set, under the lock.
std::optional<LinkMeasure> WireConnection::measureLink() const {
    const std::lock_guard lock(mutex_);
    if (closure_ || !stream_) return std::nullopt;
    return wendrel::measureLink(stream_->socket());
}

Handle WireConnection::holdReading(const Packet& packet) {
    const std::size_t cost = packet.payload.size() + heldOverhead;
    heldBytes_ += cost;
    // The handle may be dropped on any thread: the bytes are given back on the queue, where
    // `heldBytes_` lives, and reading resumes if that brings them to the limit or below.
    return Handle([queue = queue_, release = weakly(this, [cost](WireConnection& self) {
                                       self.heldBytes_ -= cost;
                                       self.watchForReading();
                                   })] { queue->post(release); });
}

bool WireConnection::send(PacketKind kind, ByteView payload, bool droppable) {
    const std::size_t size = PacketParser::headerSize + payload.size();
    const std::lock_guard lock(mutex_);
    if (!ready_ || closure_ || payload.size() > PacketParser::maximumPayload) return false;
    if (queuedBytes_ + size > (droppable ? maximumDroppableQueuedBytes : maximumQueuedBytes)) return false;

    const bool bulk = kind == PacketKind::fileRequest || kind == PacketKind::fileResponse;
    // If frames are already waiting, a posted `transmit`, the writing watch or the pacing timer
    // will reach this one too.
    if (waiting_.empty()) queue_->post(weakly(this, &WireConnection::transmit));
    waiting_.push_back({PacketParser::frame(kind, payload), bulk});
    queuedBytes_ += size;
    return true;
}

void WireConnection::transmit() {
    while (stream_ && (written_ < current_.frame.size() || takeNextFrame())) {
        // A slice keeps its end until it is wholly written, so after `wantsWrite` the same bytes
        // are offered again, as `TlsStream::write` demands. No progress in `sliceEnd_` means that
        // the pace holds the frame back.
        if (written_ == sliceEnd_) sliceEnd_ += nextSliceSize();
        if (written_ == sliceEnd_) break;

        const TlsStream::Step step = stream_->write(ByteView(current_.frame).subspan(written_, sliceEnd_ - written_));
        if (step.status == Status::wantsWrite) {
            if (!writing_) {
                writing_ =
                    queue_->watch(stream_->socket(), Readiness::writable, weakly(this, &WireConnection::transmit));
            }
            return;
        }
        if (step.status != Status::done) return fail(step, Reason::send);
        written_ += step.value;
        const std::lock_guard lock(mutex_);
        // Counted down as bytes leave, not when a frame is taken, so the unsent rest of `current_`
        // still counts against the limits in `send`.
        queuedBytes_ -= step.value;
    }
    writing_.reset();
}

bool WireConnection::takeNextFrame() {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    written_ = sliceEnd_ = 0;
    return true;
}

// Zero when the pace says to wait; the timer then takes over.
std::size_t WireConnection::nextSliceSize() {
    const std::size_t left = current_.frame.size() - written_;
    if (!current_.bulk || !bulkRate_) return left;

    const Uptime now = queue_->now();
    if (now < nextBulkSend_) {
        pacing_ = queue_->after(nextBulkSend_ - now, weakly(this, &WireConnection::transmit));
        return 0;
    }
    // At 100,000 bytes a second, 10 ms would be 1000 bytes, so the minimum of 1024 applies and the
    // next slice is due 10.24 ms later. The end of a frame may be shorter.
    const auto size =
        std::min(left, std::max(smallestBulkSlice, static_cast<std::size_t>(*bulkRate_ * bulkSlice.count())));
    // A timer that fired a little late is made up for; a pause earns nothing.
    const Uptime from = now - nextBulkSend_ < bulkSlice ? nextBulkSend_ : now;
    nextBulkSend_ = from + Seconds(static_cast<double>(size) / *bulkRate_);
    return size;
}

void WireConnection::setBulkRate(double bytesPerSecond) {
    // `std::clamp` would let a NaN through, and the slice size could not be computed from it.
    if (std::isnan(bytesPerSecond)) return;
    queue_->post(weakly(this, [bytesPerSecond](WireConnection& self) {
        self.bulkRate_ = std::clamp(bytesPerSecond, lowestBulkRate, highestBulkRate);
        // Limits a wait left from the old rate. The `transmit` that follows sets the timer anew
        // for the changed time.
        self.nextBulkSend_ = std::min(self.nextBulkSend_, self.queue_->now() + longestBulkWait);
        self.transmit();
    }));
}

std::size_t WireConnection::queuedByteCount() const {
    const std::lock_guard lock(mutex_);
    return queuedBytes_;
}

std::optional<WireClosure> WireConnection::closure() const {
    const std::lock_guard lock(mutex_);
    return closure_;
}

void WireConnection::fail(TlsStream::Step step, Reason during) {
    if (step.status == Status::closed) return finish({Reason::remoteEOF});
    finish({during, step.status == Status::systemFailure ? WireClosure::Domain::posix : WireClosure::Domain::tls,
            step.value});
}

void WireConnection::finish(WireClosure closure) {
    {
        const std::lock_guard lock(mutex_);
        // The first reason stands. A later failure or `cancel` finds the closure set and changes
        // nothing.
        if (closure_) return;
        closure_ = closure;
        waiting_.clear();
        queuedBytes_ = 0;
    }
    // The watches refer to the stream's socket, so they go before it is closed.
    for (Handle* handle : {&startup_, &pacing_, &reading_, &writing_}) handle->reset();
    if (closure.reason == Reason::local) stream_->shutDown();
    stream_.reset();

    // Dropping the callbacks also frees what they captured. `onClose` is moved out before it runs,
    // and the lock is no longer held, so it may ask for `closure`.
    onReady = nullptr;
    onPacket = nullptr;
    notify(std::exchange(onClose, nullptr), closure);
}

}  // namespace wendrel::wire
