#include "direct/reliable/reliable_stream.h"

#include <algorithm>
#include <utility>

namespace wendrel::direct {

using namespace StreamLimits;
using Command = SegmentHeader::Command;

void ReliableStream::send(ByteView bytes) {
    while (!bytes.empty()) {
        if (sendQueue_.empty() || sendQueue_.back().size() == segmentSize) sendQueue_.emplace_back();
        Bytes& last = sendQueue_.back();
        const std::size_t count = std::min(bytes.size(), segmentSize - last.size());
        append(last, bytes.first(count));
        bytes = bytes.subspan(count);
    }
}

std::uint32_t ReliableStream::oldestUnacknowledged() const {
    return sendBuffer_.empty() ? nextToSend_ : sendBuffer_.front().sequence;
}

ReliableStream::InputResult ReliableStream::input(ByteView datagram) {
    const std::uint32_t oldestBefore = oldestUnacknowledged();
    std::optional<Acknowledgement> newest;
    for (ByteReader reader(datagram); reader.remaining() >= SegmentHeader::headerBytes;) {
        const auto header = SegmentHeader::read(reader.take(SegmentHeader::headerBytes));
        if (header.conversation != SegmentHeader::ourConversation) return wrongConversation;
        const ByteView payload = reader.take(header.length);
        if (reader.failed()) return wrongLength;
        if (header.command < Command::push || header.command > Command::windowTell) return unknownCommand;

        peerWindow_ = header.window;
        while (!sendBuffer_.empty() && isBefore(sendBuffer_.front().sequence, header.unacknowledged)) {
            sendBuffer_.pop_front();
        }
        if (header.command == Command::acknowledge) {
            const Acknowledgement one{header.sequence, header.timestamp};
            takeAcknowledgement(one);
            if (!newest || (isBefore(newest->sequence, one.sequence) && isBefore(newest->timestamp, one.timestamp))) {
                newest = one;
            }
        } else if (header.command == Command::push) {
            storeSegment(header, payload);
        } else if (header.command == Command::windowAsk) {
            mustTellWindow_ = true;
        }
    }
    if (newest) countOvertaken(*newest);
    if (oldestUnacknowledged() != oldestBefore) congestion_.grow(peerWindow_);
    return accepted;
}

void ReliableStream::takeAcknowledgement(Acknowledgement acknowledgement) {
    if (const std::int32_t age = wrappedDifference(now_, acknowledgement.timestamp); age >= 0) roundTrip_.add(age);
    const auto match = std::ranges::find(sendBuffer_, acknowledgement.sequence, &Outgoing::sequence);
    if (match != sendBuffer_.end()) sendBuffer_.erase(match);
}

void ReliableStream::countOvertaken(Acknowledgement newest) {
    if (!isBefore(newest.sequence, nextToSend_)) return;
    for (Outgoing& segment : sendBuffer_) {
        if (!isBefore(segment.sequence, newest.sequence)) break;
        if (!isBefore(newest.timestamp, segment.timestamp)) ++segment.overtaken;
    }
}

void ReliableStream::storeSegment(const SegmentHeader& header, ByteView payload) {
    const std::int32_t ahead = wrappedDifference(header.sequence, nextExpected_);
    if (ahead >= static_cast<std::int32_t>(window)) return;
    // What we already have is acknowledged again: the first acknowledgement may have been lost.
    acknowledgements_.push_back({header.sequence, header.timestamp});
    if (ahead < 0) return;
    const auto place = std::ranges::lower_bound(receiveBuffer_, header.sequence, isBefore, &Incoming::sequence);
    if (place == receiveBuffer_.end() || place->sequence != header.sequence) {
        receiveBuffer_.insert(place, {toBytes(payload), header.sequence, header.fragment});
    }
    advanceReceiveQueue();
}

void ReliableStream::advanceReceiveQueue() {
    while (!receiveBuffer_.empty() && receiveBuffer_.front().sequence == nextExpected_ &&
           receiveQueue_.size() < window) {
        receiveQueue_.push_back(std::move(receiveBuffer_.front()));
        receiveBuffer_.pop_front();
        ++nextExpected_;
    }
}

int ReliableStream::nextMessageSize() const {
    if (receiveQueue_.empty()) return nothingReady;
    std::size_t size = 0;
    for (const Incoming& segment : receiveQueue_) {
        size += segment.payload.size();
        if (size > largestMessage) return unreadable;
        if (segment.fragment == 0) return static_cast<int>(size);
    }
    // No later segment joins the queue before this message has left it.
    return receiveQueue_.size() >= window ? unreadable : incomplete;
}

int ReliableStream::receive(MutableByteView into) {
    const int size = nextMessageSize();
    if (size < 0) return size;
    if (static_cast<std::size_t>(size) > into.size()) return bufferTooSmall;

    const bool wasFull = receiveQueue_.size() >= window;
    auto end = into.begin();
    for (bool more = true; more; receiveQueue_.pop_front()) {
        end = std::ranges::copy(receiveQueue_.front().payload, end).out;
        more = receiveQueue_.front().fragment != 0;
    }
    advanceReceiveQueue();
    if (wasFull && receiveQueue_.size() < window) mustTellWindow_ = true;
    return size;
}

void ReliableStream::update(std::uint32_t nowMilliseconds) {
    constexpr std::int32_t clockJumpMilliseconds = 10'000;
    now_ = nowMilliseconds;
    const std::uint32_t due = nextFlush_.value_or(now_);
    const std::int32_t lateness = wrappedDifference(now_, due);
    if (lateness < 0 && lateness >= -clockJumpMilliseconds) return;
    const bool onSchedule = static_cast<std::uint32_t>(lateness) < flushIntervalMilliseconds;
    nextFlush_ = (onSchedule ? due : now_) + flushIntervalMilliseconds;
    flush();
}

void ReliableStream::flush() {
    writeAcknowledgementsAndProbes();
    fillSendBuffer();
    writeDueSegments();
    emitDatagram();
}

void ReliableStream::writeAcknowledgementsAndProbes() {
    const Acknowledgement last = acknowledgements_.empty() ? Acknowledgement() : acknowledgements_.back();
    for (const Acknowledgement& acknowledgement : acknowledgements_) write(Command::acknowledge, acknowledgement);
    acknowledgements_.clear();
    if (probe_.isDue(peerWindow_, now_)) write(Command::windowAsk, last);
    if (std::exchange(mustTellWindow_, false)) write(Command::windowTell, last);
}

void ReliableStream::fillSendBuffer() {
    const std::uint32_t end = oldestUnacknowledged() + std::min({window, peerWindow_, congestion_.size()});
    for (; !sendQueue_.empty() && isBefore(nextToSend_, end); sendQueue_.pop_front()) {
        sendBuffer_.push_back({.payload = std::move(sendQueue_.front()), .sequence = nextToSend_++});
    }
}

void ReliableStream::writeDueSegments() {
    bool timedOut = false, fastResent = false;
    for (Outgoing& segment : sendBuffer_) {
        if (segment.transmissions == 0) {
            segment.timeout = roundTrip_.timeout();
        } else if (!isBefore(now_, segment.resendAt)) {
            segment.timeout += segment.timeout / 2;
            timedOut = true;
        } else if (segment.overtaken >= fastResendThreshold && segment.transmissions <= fastResendLimit) {
            segment.overtaken = 0;
            fastResent = true;
        } else {
            continue;
        }
        ++segment.transmissions;
        segment.timestamp = now_;
        segment.resendAt = now_ + segment.timeout;
        write(Command::push, {segment.sequence, now_}, segment.payload);
    }
    congestion_.afterFlush(fastResent, timedOut, nextToSend_ - oldestUnacknowledged());
}

void ReliableStream::write(Command command, Acknowledgement stamp, ByteView payload) {
    if (datagram_.size() + SegmentHeader::headerBytes + payload.size() > unit) emitDatagram();
    const SegmentHeader header{.command = command,
                               .window = static_cast<std::uint16_t>(window - receiveQueue_.size()),
                               .timestamp = stamp.timestamp,
                               .sequence = stamp.sequence,
                               .unacknowledged = nextExpected_,
                               .length = static_cast<std::uint32_t>(payload.size())};
    header.appendTo(datagram_);
    append(datagram_, payload);
}

void ReliableStream::emitDatagram() {
    if (!datagram_.empty()) output_(datagram_);
    datagram_.clear();
}

}  // namespace wendrel::direct
