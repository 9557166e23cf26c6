// What parity and sending cost, each against a plain baseline that is measured in the same run.
#include <thread>

#include "base/crypto.h"
#include "measure.h"
#include "support/receiver/sample_frames.h"
#include "support/receiver/video_receiver.h"
#include "support/waiting.h"
#include "transport/erasure/erasure_codec.h"
#include "transport/wendrel_video_host.h"

namespace wendrel::bench {
namespace {

using namespace transport;

constexpr int rounds = 9;

// For one full block, laid out as in its packets.
double encodeMicroseconds(const KernelSet& kernels) {
    constexpr int dataShards = 120, parityShards = 24, repeats = 50;
    const ErasureCodecHandle codec(wn_erasure_create(dataShards, parityShards));
    codec->kernels = kernels;
    Bytes packets = randomBytes((dataShards + parityShards) * videoPacketBytes);
    std::vector<std::uint8_t*> shards;
    // Each pointer skips a packet's header and the step is a whole packet, so the 144 shards lie
    // apart in memory as they do when sent. The codec expects the 120 data shards first, then the
    // 24 for parity.
    for (std::size_t at = videoHeaderBytes; at < packets.size(); at += videoPacketBytes) shards.push_back(&packets[at]);

    const Seconds before = threadCPUTime();
    for (int i = 0; i < repeats; ++i)
        wn_erasure_encode(codec.get(), shards.data(), codec->totalShards, videoShardBytes);
    // Dividing by 1us turns the time into a plain number: 5 ms over 50 repeats is 100.
    return (threadCPUTime() - before) / 1us / repeats;
}

// Both kernel sets are timed in every round, so a slow spell of the machine tends to touch both. A
// speedup above 1 means the chosen kernels won: 400 µs against 100 µs is 4.
void measureErasure() {
    std::vector<double> chosen, reference;
    for (int round = 0; round < rounds; ++round) {
        chosen.push_back(encodeMicroseconds(selectKernels()));
        reference.push_back(encodeMicroseconds(availableKernels().back()));
    }
    report("erasure.chosen_us", median(chosen));
    report("erasure.reference_us", median(reference));
    report("erasure.speedup", median(reference) / median(chosen));
}

// A client on a thread of its own that reassembles frames and sends all its feedback.
class Client {
public:
    explicit Client(const wire::MediaOffer& offer) {
        queue_->perform([&] { receiver_.emplace(queue_, offer, "127.0.0.1").start(); });
        if (!test::waitUntil([&] { return queue_->perform([&] { return receiver_->isReady(); }); })) {
            throw std::runtime_error("The client never got an answer.");
        }
    }
    // The receiver is built, polled and destroyed on the queue's thread; resetting it here does
    // the last of these while the queue still exists.
    ~Client() {
        queue_->perform([&] { receiver_.reset(); });
    }

private:
    QueuePtr queue_ = makeThreadQueue("client");
    std::optional<test::VideoReceiver> receiver_;
};

// The sender's thread, for a second of 80 Mbit/s at 60 frames a second: packets, parity, pacing and feedback.
double senderMicroseconds() {
    constexpr int bitrate = 80'000'000, frameRate = 60;
    const QueuePtr queue = makeThreadQueue(WendrelVideoHost::queueName);
    wire::MediaOffer offer = test::sampleOffer();
    const auto sender =
        std::make_shared<WendrelVideoHost>(offer, queue, VideoSendConfiguration::current(), bitrate, frameRate);
    // The client reads the port from the offer, so it has to be filled in before the client is
    // built.
    offer.udpPort = sender->start(0);
    const Client client(offer);

    // A thread's clock can only be read for the thread that asks, hence the detour through the
    // queue. The client is ready by now, so setting up the connection is not counted.
    const Seconds before = queue->perform(threadCPUTime);
    const Uptime start = systemUptime();
    bool keyframe = true;
    for (int sequence = 1; sequence <= frameRate; ++sequence) {
        // The first frame is a keyframe, and so is the one after any frame that send turns down.
        // Each holds 80,000,000 / 8 / 60 = 166,666 bytes.
        keyframe = !sender->send(test::sampleFrame(sequence, bitrate / 8 / frameRate, keyframe));
        // Deadlines count from the start, so a late frame does not delay the later ones: frame 30
        // is followed by a wait until 0.5 s.
        std::this_thread::sleep_until(start + Seconds(sequence) / frameRate);
    }
    test::waitUntil([&] { return sender->queuedVideoFrames() == 0; });
    const Seconds spent = queue->perform(threadCPUTime) - before;
    sender->stop();
    return spent / 1us / static_cast<double>(sender->sendMetrics().acceptedPackets);
}

// Sealing and sending alone, without a pause, to a socket that another thread reads: the datagrams go as the
// sender's do, as many to a system call as it puts in one.
double bareMicroseconds() {
    constexpr std::uint64_t packets = 10'016;
    constexpr std::size_t batch = NativeVideoSocket::datagramsPerSend;
    // The loop below sends whole batches, so a remainder would send more packets than the result
    // is divided by.
    static_assert(packets % batch == 0);
    const QueuePtr queue = makeThreadQueue("sink");
    NativeVideoSocket sink(0, AF_INET, queue, true);
    queue->perform([&] { sink.start(); });
    const FileDescriptor socket(checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket"));
    const SocketAddress address = SocketAddress::loopback(sink.port());
    checked(::connect(socket.get(), address.data(), address.size()), "connect");

    AesGcm key(randomBytes(AesGcm::keySize));
    const Bytes packet = randomBytes(videoPacketBytes);
    Bytes nonce(AesGcm::nonceSize);
    std::vector<Bytes> datagrams(batch, Bytes(videoDatagramBytes));
    std::vector<iovec> pieces(batch);
    std::vector<mmsghdr> messages(batch);
    for (std::size_t i = 0; i < batch; ++i) {
        // The messages point into datagrams and pieces, so neither vector may be resized from here
        // on. Each batch overwrites the same buffers.
        pieces[i] = {datagrams[i].data(), datagrams[i].size()};
        messages[i].msg_hdr = {.msg_iov = &pieces[i], .msg_iovlen = 1};
    }

    const Seconds before = threadCPUTime();
    for (std::uint64_t counter = 1; counter <= packets;) {
        for (Bytes& datagram : datagrams) {
            // The sealed packet and its tag fill the end of the datagram; the bytes before them go
            // to seal as associated data. The counter moves on with every packet, so no nonce
            // repeats under this key.
            const MutableByteView sealed = MutableByteView(datagram).last(videoPacketBytes + AesGcm::tagSize);
            writeBigEndian(nonce, 4, counter++);
            key.seal(nonce, ByteView(datagram).first(datagram.size() - sealed.size()), packet, sealed);
        }
        // sendmmsg may take fewer messages than offered, so the next call resumes after those it
        // took.
        for (std::size_t sent = 0; sent < batch;) {
            sent += checked(::sendmmsg(socket.get(), messages.data() + sent, batch - sent, 0), "sendmmsg");
        }
    }
    // This thread's time alone, so the sink's reading on its own queue is left out.
    const Seconds spent = threadCPUTime() - before;
    queue->perform([&] { sink.stop(); });
    return spent / 1us / packets;
}

void measureSending() {
    std::vector<double> sender, bare;
    for (int round = 0; round < rounds; ++round) {
        sender.push_back(senderMicroseconds());
        bare.push_back(bareMicroseconds());
    }
    report("send.packet_us", median(sender));
    report("send.bare_packet_us", median(bare));
    // Above 1, this is what the real sender spends beyond sealing and sending: 3 µs against 2 µs
    // is 1.5.
    report("send.cost_ratio", median(sender) / median(bare));
}

}  // namespace
}  // namespace wendrel::bench

int main() {
    wendrel::bench::measureErasure();
    wendrel::bench::measureSending();
}
