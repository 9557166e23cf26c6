/*
 * Cuts sample frames into packets and checks the header bytes, shard counts, storage order, repair
 * positions and refusals. Tests on the fixture share one packetizer for their length; some read
 * the packets back with the receiver's parser. The final test needs no packetizer and checks the
 * framing of HEVC and AV1 samples directly. The sizes turn on 1088 bytes to a shard, 120 data
 * shards to a block, and 8 bytes of record before the sample.
 */
#include <set>

#include <gmock/gmock.h>

#include "support/literals.h"
#include "support/receiver/frame_assembly.h"
#include "support/receiver/sample_frames.h"
#include "transport/video_sample.h"
#include "transport/wendrel_video_packets.h"

namespace wendrel::transport {
namespace {

using test::sampleFrame;
using wire::VideoCodec;

struct Packetizer : testing::Test {
    PacketizerHandle packetizer{wn_video_packetizer_create()};

    VideoPacketsPtr cut(const VideoFrame& frame, int fec = 20, bool balanced = false) {
        return WendrelVideoPackets::make(packetizer.get(), frame, 90'000, fec, balanced);
    }
};

TEST_F(Packetizer, WritesTheHeaderAndTheRecord) {
    VideoFrame frame = sampleFrame(7, 3000, true);
    frame.format = wire::VideoFormat{.sps = Bytes(42, 0x42), .pps = Bytes(7, 0x44), .vps = Bytes(24, 0x40)};
    const auto packets = cut(frame, 20, true);
    ASSERT_EQ(packets->count(), 4);
    // These are 26 bytes of header, 8 of record and the first byte of the VPS. The length 0c09 is
    // 3081: 8 of record, 24 + 42 + 7 of parameter sets and 3000 of sample. That takes 3 data
    // shards, and parity adds 1. The record gives the lengths in the order VPS, SPS, PPS.
    EXPECT_EQ(hex(packets->packet(0).first(35)),
              "574e5631"
              "00000007"
              "00000c09"
              "00015f90"
              "0000"
              "0001"
              "03"
              "01"
              "0000"
              "02"
              "01"
              "0018002a00070000"
              "40");
    EXPECT_EQ(packets->retainedBytes(), 4464u);
    EXPECT_TRUE(packets->packet(4).empty());
    EXPECT_TRUE(packets->packet(-1).empty());
}

TEST_F(Packetizer, ChoosesCountsAndShardMode) {
    // The record's 8 bytes count too: 1081 makes 1089, so two data shards and one of parity. 120 *
    // 1088 - 7 makes 121 shards, a block of 120 + 24 and one of 1 + 1, together 146. A balanced
    // cut shares the bytes out evenly, needs parity, and goes up to 1024 a shard: 2040 gives 1024
    // each, 2041 would need 1025.
    const struct {
        const char* why;
        std::size_t sample;
        int fec;
        int packets;
        bool balanced;
    } cases[] = {
        {"one full shard", 1080, 20, 2, false},
        {"one byte more", 1081, 20, 3, true},
        {"balanced shards of 1024", 2040, 20, 3, true},
        {"balanced shards of 1025", 2041, 20, 3, false},
        {"no parity to shorten", 1081, 0, 2, false},
        {"as much parity as data", 3 * 1088 - 8, 100, 6, false},
        {"a second block of one shard", 120 * 1088 - 7, 20, 146, false},
        {"the largest frame", 8'000'000, 0, 7353, false},
    };
    for (const auto& [why, sample, fec, count, balanced] : cases) {
        const auto packets = cut(sampleFrame(1, sample), fec, true);
        ASSERT_TRUE(packets) << why;
        EXPECT_EQ(packets->count(), count) << why;
        EXPECT_EQ(packets->balanced(), balanced) << why;
    }
    EXPECT_FALSE(cut(sampleFrame(1, 1081), 20, false)->balanced());

    // Mostly zeros, but with data where the second balanced shard would end.
    VideoFrame sparse = sampleFrame(1, 1992);
    // The first six bytes, a unit's length and header, stay so that the sample still passes the
    // framing check. With the record it makes two shards of 1000, a size that could be balanced,
    // so the content decides here.
    std::fill(sparse.bytes.begin() + 6, sparse.bytes.end(), 0);
    sparse.bytes[1100] = 1;
    EXPECT_FALSE(cut(sparse, 20, true)->balanced());
}

TEST_F(Packetizer, InterleavesTheBlocksOfKeyframesOnly) {
    const auto storageOrder = [&](bool keyframe, int fec) {
        const auto packets = cut(sampleFrame(1, 284 * 1088 + 100, keyframe), fec);
        std::vector<int> order;
        for (int position = 0; position < packets->count(); ++position) {
            const auto packet = test::VideoPacket::parse(packets->packet(position)).value();
            // At 20 % parity a block has at most 120 + 24 packets, so each packet gets a number of
            // its own, and a sorted list means that the blocks lie in turn.
            order.push_back(packet.block * 144 + packet.shard);
        }
        return order;
    };
    const std::vector<int> order = storageOrder(true, 20);
    // The 285 data shards fill blocks of 120, 120 and 45, with parity 144, 144 and 54. The short
    // block joins in proportion: its first packet, 288, comes after three from each of the others.
    EXPECT_THAT(std::vector(order.begin(), order.begin() + 9),
                testing::ElementsAre(0, 144, 1, 145, 2, 146, 288, 3, 147));
    EXPECT_EQ(order.size(), 342u);
    EXPECT_EQ(std::set(order.begin(), order.end()).size(), 342u);
    EXPECT_TRUE(std::ranges::is_sorted(storageOrder(false, 20)));
    EXPECT_TRUE(std::ranges::is_sorted(storageOrder(true, 0)));
}

TEST_F(Packetizer, RepairsAreDataShardsThatExistAtTheirPlaceInTheSend) {
    const auto packets = cut(sampleFrame(1, 130 * 1088 - 8));
    // The frame is exactly 130 data shards, in blocks of 120 and 10, so the numbers after 0/119
    // and 1/9 are parity, which has no repair position. Block 0xFFFF is not refused as missing:
    // shard 63 is found and 64 is not.
    const struct {
        std::uint16_t block, shard;
        bool found;
    } cases[] = {
        {0, 119, true}, {0, 120, false},    {0, 144, false},     {1, 9, true},       {1, 10, false},
        {2, 0, false},  {0xFFFF, 63, true}, {0xFFFF, 64, false}, {0, 0xFFFF, false},
    };
    for (const auto& [block, shard, found] : cases)
        EXPECT_EQ(packets->repairPosition(block, shard).has_value(), found) << block << "/" << shard;

    // Three blocks, in turn and interleaved.
    for (const bool keyframe : {false, true}) {
        const auto frame = cut(sampleFrame(1, 300 * 1088, keyframe));
        int dataShards = 0;
        for (int position = 0; position < frame->count(); ++position) {
            const auto packet = test::VideoPacket::parse(frame->packet(position)).value();
            if (packet.shard >= packet.dataShards) continue;
            ++dataShards;
            EXPECT_EQ(frame->repairPosition(packet.block, packet.shard), position) << keyframe;
        }
        // The record pushes 300 full shards into a 301st. The count also shows that the loop did
        // compare positions.
        EXPECT_EQ(dataShards, 301);
    }
}

TEST_F(Packetizer, RefusesFramesThatAClientCouldNotUse) {
    const struct {
        const char* why;
        // Each function leaves one fault in an otherwise consistent frame: the delta case also
        // swaps in a delta sample, so that only the leftover parameter sets are wrong.
        // 0x1'0000'0001 would pass as 1 if it were cut to 32 bits.
        void (*spoil)(VideoFrame&);
    } cases[] = {
        {"sequence 0", [](VideoFrame& f) { f.sequence = 0; }},
        {"sequence beyond 32 bits", [](VideoFrame& f) { f.sequence = 0x1'0000'0001; }},
        {"no sample", [](VideoFrame& f) { f.bytes.clear(); }},
        {"too long", [](VideoFrame& f) { f = sampleFrame(1, 8'000'001); }},
        {"keyframe without a VPS", [](VideoFrame& f) { f.format->vps.reset(); }},
        {"parameter set too long", [](VideoFrame& f) { f.format->sps.resize(4097); }},
        {"parameter sets on a delta frame",
         [](VideoFrame& f) { f.keyframe = false, f.bytes = sampleFrame(1, 50).bytes; }},
        {"parameter sets on AV1",
         [](VideoFrame& f) { f.codec = VideoCodec::av1, f.bytes = sampleFrame(1, 50, true, f.codec).bytes; }},
        {"the flag lies", [](VideoFrame& f) { f.bytes = sampleFrame(1, 50).bytes; }},
    };
    const VideoFrame good = sampleFrame(0xFFFF'FFFF, 50, true);
    // Were this frame refused, the cases below would pass without testing anything.
    EXPECT_TRUE(cut(good));
    EXPECT_FALSE(cut(good, 101));
    EXPECT_FALSE(cut(good, -1));
    for (const auto& [why, spoil] : cases) {
        VideoFrame frame = good;
        spoil(frame);
        EXPECT_FALSE(cut(frame)) << why;
    }
}

TEST_F(Packetizer, GivesTheSameParityAfterItsCodecWasEvicted) {
    const VideoFrame frame = sampleFrame(1, 2000);
    // The copy is needed because the packets die with this statement. Two data shards put the
    // parity at position 2.
    const Bytes parity = toBytes(cut(frame)->packet(2));
    // These 134 shapes go through the same packetizer, and none has two data shards, so the first
    // shape is not used again before the final comparison.
    for (std::size_t shards = 3; shards < 70; ++shards) {
        for (int fec : {1, 50}) ASSERT_TRUE(cut(sampleFrame(1, shards * 1088 - 8), fec));
    }
    EXPECT_EQ(toBytes(cut(frame)->packet(2)), parity);
}

TEST(VideoSample, ChecksFramingAndTheKeyframeFlag) {
    const auto repeated = [](const Bytes& unit, int times) {
        Bytes sample;
        while (times-- > 0) append(sample, unit);
        return sample;
    };
    const auto hevc = validHEVCSample, av1 = validAV1Sample;
    // An HEVC unit is a four-byte length, then a two-byte header with the type in bits 1 to 6 of
    // its first byte: 26 is 19, an IDR. An AV1 header has the type in bits 3 to 6 and the size
    // flag in bit 1: 32 is a frame, and 30 a frame without its size.
    const struct {
        const char* why;
        decltype(hevc) check;
        Bytes sample;
        // The flag is the claim passed in with the sample. An HEVC IDR must be flagged, whereas an
        // AV1 sequence header may come with a delta frame, though a flagged AV1 keyframe must have
        // one.
        bool keyframe, valid;
    } cases[] = {
        {"SEI and IDR", hevc, "000000024e01000000022601"_hex, true, true},
        {"IDR not flagged", hevc, "000000022601"_hex, false, false},
        {"no slice", hevc, "000000024e01"_hex, false, false},
        {"length beyond the end", hevc, "000000030201"_hex, false, false},
        {"length below a header", hevc, "0000000102"_hex, false, false},
        {"stray bytes", hevc, "0000000202010000"_hex, false, false},
        {"forbidden bit", hevc, "000000020201000000028201"_hex, false, false},
        {"temporal id 0", hevc, "000000020200"_hex, false, false},
        {"4096 units", hevc, repeated("000000020201"_hex, 4096), false, true},
        {"4097 units", hevc, repeated("000000020201"_hex, 4097), false, false},
        {"sequence header, padding, frame", av1, "0a01aa7a003201bb"_hex, true, true},
        {"sequence header on a delta frame", av1, "0a01aa3201bb"_hex, false, true},
        {"frame header with extension", av1, "1e0801bb"_hex, false, true},
        {"keyframe without sequence header", av1, "3201bb"_hex, true, false},
        {"no frame", av1, "1200"_hex, false, false},
        {"no size field", av1, "3001bb"_hex, false, false},
        {"reserved bit", av1, "3301bb"_hex, false, false},
        {"reserved type", av1, "4a003201bb"_hex, false, false},
        {"reserved extension bits", av1, "360101bb"_hex, false, false},
        {"empty frame", av1, "3200"_hex, false, false},
        {"size beyond the end", av1, "3202bb"_hex, false, false},
        {"size cut short", av1, "3201bb1280"_hex, false, false},
        {"size of eight bytes", av1, "328180808080808000bb"_hex, false, true},
        {"size of nine bytes", av1, "32818080808080808000bb"_hex, false, false},
    };
    for (const auto& [why, check, sample, keyframe, valid] : cases) EXPECT_EQ(check(sample, keyframe), valid) << why;
}

}  // namespace
}  // namespace wendrel::transport
