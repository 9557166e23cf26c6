// An ordered byte stream over datagrams that may be lost, repeated or reordered: a sliding window with selective
// acknowledgements. It does no input or output and reads no clock, and it never gives up on a silent peer; all of
// that is its owner's business. There is no handshake: both ends start at sequence 0.
#pragma once

#include <deque>
#include <functional>

#include "direct/reliable/stream_rules.h"

namespace wendrel::direct {

class ReliableStream {
public:
    // Called only from `update`. The bytes are valid during the call.
    using Output = std::function<void(ByteView datagram)>;

    enum InputResult { accepted = 0, wrongConversation = -1, wrongLength = -2, unknownCommand = -3 };
    // A message that is unreadable stays so: it is longer than any send, or it has more segments than the window
    // can hold.
    enum ReceiveFailure { nothingReady = -1, incomplete = -2, bufferTooSmall = -3, unreadable = -4 };

    explicit ReliableStream(Output output) : output_(std::move(output)) {}

    void send(ByteView bytes);
    // Segments before a faulty one keep their effect.
    InputResult input(ByteView datagram);
    // Sets the clock, and flushes when it is time to.
    void update(std::uint32_t nowMilliseconds);
    // The size of the message that it copied, or a ReceiveFailure.
    int receive(MutableByteView into);
    // Those not yet sent and those not yet acknowledged.
    std::size_t pendingSegments() const { return sendQueue_.size() + sendBuffer_.size(); }

private:
    struct Outgoing {
        Bytes payload;
        std::uint32_t sequence = 0;
        std::uint32_t timestamp = 0;
        std::uint32_t timeout = 0;
        std::uint32_t resendAt = 0;
        std::uint32_t overtaken = 0;
        std::uint32_t transmissions = 0;
    };
    struct Incoming {
        Bytes payload;
        std::uint32_t sequence = 0;
        std::uint8_t fragment = 0;
    };
    struct Acknowledgement {
        std::uint32_t sequence = 0;
        std::uint32_t timestamp = 0;
    };

    std::uint32_t oldestUnacknowledged() const;
    void takeAcknowledgement(Acknowledgement acknowledgement);
    void countOvertaken(Acknowledgement newest);
    void storeSegment(const SegmentHeader& header, ByteView payload);
    void advanceReceiveQueue();
    int nextMessageSize() const;

    void flush();
    void writeAcknowledgementsAndProbes();
    void fillSendBuffer();
    void writeDueSegments();
    void write(SegmentHeader::Command command, Acknowledgement stamp, ByteView payload = {});
    void emitDatagram();

    Output output_;
    Bytes datagram_;
    std::uint32_t now_ = 0;
    std::optional<std::uint32_t> nextFlush_;

    // Waiting for room in the window, and on their way.
    std::deque<Bytes> sendQueue_;
    std::deque<Outgoing> sendBuffer_;
    std::uint32_t nextToSend_ = 0;
    std::uint32_t peerWindow_ = StreamLimits::window;
    RoundTripEstimate roundTrip_;
    CongestionWindow congestion_;
    WindowProbe probe_;

    // Waiting for a gap to be filled, and ready to be read.
    std::deque<Incoming> receiveBuffer_, receiveQueue_;
    std::uint32_t nextExpected_ = 0;
    std::vector<Acknowledgement> acknowledgements_;
    bool mustTellWindow_ = false;
};

}  // namespace wendrel::direct
