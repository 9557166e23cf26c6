/*
 * Checks three layers of the file protocol: byte frames, the policy that sets a transfer rate from
 * what the link shows, and the RPC object that pairs answers with requests by id. The fixture's
 * send hook records requests and answers nothing, so a request stays pending until a test calls
 * `receive`, cancels, or moves the manual clock past its time limit. The last test runs the read
 * pipeline on the same object.
 */
#include "drive/file_rpc.h"

#include <gmock/gmock.h>

#include "drive/read_pipeline.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::drive {
namespace {

// The length word is taken as given, not computed from `payloadSize`, so that a case can make the
// two disagree.
Bytes frame(const std::string& header, std::uint32_t payloadWord, std::size_t payloadSize) {
    Bytes bytes{'W', 'N', 'F', 1};
    appendUInt32(bytes, static_cast<std::uint32_t>(header.size()));
    appendUInt32(bytes, payloadWord);
    append(bytes, header);
    bytes.resize(bytes.size() + payloadSize);
    return bytes;
}

TEST(FileWire, FramesHaveTheirLayoutAndNothingElseIsTaken) {
    const std::string id = "0A000000-0000-0000-0000-000000000000";
    const USBFileRequest write{*Uuid::parse(id), *Uuid::parse(id), FileOperation::write, {"a"}, {}, 7, Bytes(32'768)};
    EXPECT_EQ(USBFileWire::encodeRequest(write, true),
              frame(R"({"id":")" + id + R"(","offset":7,"operation":"write","path":["a"],"shareID":")" + id + "\"}",
                    0x80008000, 32'768));

    const std::string header = R"({"status":200,"id":")" + id + "\"}";
    // The top bit of the word says whether there is data at all: set with length 0 it gives empty
    // data, clear it gives none. 0x80000005 announces five bytes, so four or six are refused
    // below.
    EXPECT_EQ(USBFileWire::response(frame(header, 0x80000000, 0), true).data, Bytes());
    EXPECT_EQ(USBFileWire::response(frame(header, 0, 0), true).data, std::nullopt);
    EXPECT_EQ(USBFileWire::response(asBytes(header), true).status, 200);
    EXPECT_THROW(USBFileWire::response(frame(header, 0, 0), false), Error);
    const std::pair<const char*, Bytes> refused[] = {
        {"no header", frame("", 0, 0)},
        {"header too long", frame(header + std::string(USBFileWire::maximumHeader, ' '), 0, 0)},
        {"length without its flag", frame(header, 5, 0)},
        {"payload too long", frame(header, 0x80008001, 32'769)},
        {"a byte short", frame(header, 0x80000005, 4)},
        {"a byte over", frame(header, 0x80000005, 6)},
        {"data in the header", frame(R"({"data":"",)" + header.substr(1), 0, 0)},
    };
    for (const auto& [why, bytes] : refused) EXPECT_THROW(USBFileWire::response(bytes, true), Error) << why;
}

TEST(TransferPolicy, FollowsTheLink) {
    const LinkObservation calm{10, 0};
    const struct {
        const char* why;
        std::int64_t from;
        LinkObservation link;
        Seconds after;
        bool active;
        std::int64_t to;
    } cases[] = {
        {"loss", 131'072, {10, 0, true}, 1s, true, 65'536},
        {"loss too soon", 131'072, {10, 0, true}, 500ms, true, 131'072},
        {"floor", 16'383, {10, 26}, 1s, true, 8'192},
        {"round trip up", 131'072, {41, 0}, 1s, true, 65'536},
        {"round trip harmless", 120'000, {40, 0}, 2s, true, 130'000},
        {"small step", 20'000, calm, 2s, true, 22'048},
        {"too soon to grow", 20'000, calm, 1900ms, true, 20'000},
        {"no round trip", 20'000, {0, 0}, 2s, true, 20'000},
        {"ceiling", 2'000'000, calm, 20s, true, 1'048'576},
        {"idle", 500'000, calm, 1s, false, 131'072},
    };
    for (const auto& row : cases) {
        USBFileTransferPolicy policy(row.from);
        // Sets the least round trip, and counts as a decision where it leaves the rate alone.
        if (row.from <= USBFileTransferPolicy::startingRate) policy.observe(calm, Uptime(0s), false);
        // With a least round trip of 10, 41 halves the rate and 40 lets it grow. Half of 16'383
        // would be 8'191, so the floor of 8'192 holds.
        policy.observe(row.link, Uptime(row.after), row.active);
        EXPECT_EQ(policy.bytesPerSecond(), row.to) << row.why;
    }

    USBFileTransferPolicy policy(1'048'576);
    for (int second = 0; second < 10; ++second) EXPECT_FALSE(policy.observe(calm, Uptime(Seconds(second)), true));
    // Passing 1'048'576 takes a run of calm seconds. One observation after 20 s stays there in the
    // table; here the rate has doubled by second 39.
    for (int second = 10; second < 40; ++second) policy.observe(calm, Uptime(Seconds(second)), true);
    EXPECT_EQ(policy.bytesPerSecond(), 2'097'152);
}

class FileRPC : public testing::Test {
protected:
    FileRPC() {
        rpc.send = [this](const USBFileRequest& request) {
            sent.push_back(request);
            return true;
        };
    }

    // A request that need not wait is sent inside `spawn`, so a test can read `sent` right after
    // this returns.
    Promise<USBFileResponse> ask(const USBFileRequest& request = {}) {
        const Promise<USBFileResponse> answer;
        tasks.spawn(fulfil(answer, rpc.request(request)));
        return answer;
    }
    Promise<USBFileResponse> write() { return ask({.operation = FileOperation::write, .data = Bytes(32'768)}); }

    // Destruction runs in reverse: the tasks go before the RPC object that they wait on.
    const std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::vector<USBFileRequest> sent;
    USBFileRPC rpc{queue};
    TaskScope tasks{queue};
};

TEST_F(FileRPC, WritesLeaveAtTheGovernorsRateAndSlowDownUnderLoss) {
    std::vector<Promise<USBFileResponse>> writes;
    for (int count = 0; count < 9; ++count) writes.push_back(write());
    EXPECT_THROW(test::await(*queue, write()), DriveError) << "eight are waiting";
    // At 131'072 bytes per second a write of 32'768 is due every 250 ms: at 0, 250, 500 and 750
    // ms. Loss halves the rate, so the next second lets out two.
    queue->advance(990ms);
    EXPECT_EQ(sent.size(), 4U);
    rpc.governor().observe({.loss = true});
    queue->advance(1s);
    EXPECT_EQ(sent.size(), 6U);

    rpc.receive({sent[0].id, 200});
    rpc.receive({sent[1].id, 409});
    EXPECT_EQ(rpc.writtenBytes(), 32'768);
    rpc.cancel();
    // Six writes had left by now. Index 2 was on its way, while index 8 was still waiting its
    // turn, and the two fail with different errors.
    EXPECT_THROW(test::await(*queue, writes[2]), UrlError);
    EXPECT_THROW(test::await(*queue, writes[8]), CancellationError);
    EXPECT_THROW(test::await(*queue, ask()), UrlError);
    EXPECT_EQ(rpc.governor().rate(), 131'072);
}

TEST_F(FileRPC, BoundsWhatIsPendingInNumberAndTime) {
    const auto first = ask();
    EXPECT_THROW(test::await(*queue, ask(sent[0])), DriveError);
    while (sent.size() < 32) ask();
    EXPECT_THROW(test::await(*queue, ask()), DriveError);
    queue->advance(45s);
    EXPECT_THROW(test::await(*queue, first), UrlError);

    // The timeout has freed the id for use again. A late answer to another timed-out request must
    // not disturb this one.
    const auto again = ask(sent[0]);
    rpc.receive({sent[1].id, 200});
    rpc.receive({sent[0].id, 404});
    EXPECT_EQ(test::await(*queue, again).status, 404);
}

TEST_F(FileRPC, AFailedReadEndsTheRangeAtOnceAndCallsOffTheOthers) {
    const Promise<> done;
    const auto request = [&](std::uint64_t offset) {
        // The third chunk takes the id of the first, which is still pending, so it is refused
        // without being sent.
        return rpc.request({.id = offset == 2 * 32'768 ? sent[0].id : Uuid::random(), .offset = offset});
    };
    tasks.spawn(fulfil(done, USBFileReadPipeline::read(queue, 0, 1'000'000, 10, request, nullptr)));
    EXPECT_THROW(test::await(*queue, done), DriveError);
    EXPECT_EQ(sent.size(), 3U);
    EXPECT_EQ(rpc.pendingCount(), 0U);
}

}  // namespace
}  // namespace wendrel::drive
