/*
 * Feeds hand-written control messages to three parsers: repair requests, feedback on frames and
 * feedback on packets. One test reads well-formed messages field by field, the other gives each
 * parser messages at and just beyond its limits. Numbers are big-endian, and a message with one
 * bad entry yields nothing at all.
 */
#include "transport/video_control.h"

#include <gmock/gmock.h>

#include "support/literals.h"

namespace wendrel::transport {
namespace {

using testing::ElementsAre;

TEST(VideoControl, ReadsEachMessage) {
    EXPECT_THAT(VideoControl::repairs("0202"
                                      "00000007"
                                      "0001"
                                      "ffff"
                                      "00000008"
                                      "ffff"
                                      "ffff"_hex)
                    .value(),
                ElementsAre(VideoRepairRequest{7, 1, 0xFFFF}, VideoRepairRequest{8, 0xFFFF, 0xFFFF}));

    // Version 2 adds three bytes to version 1: the processing time and the last field. A
    // processing time of 0 is a value, while version 1 leaves it empty. The 1000 frames, 10'000
    // recovered and 2000 ms of round trip are the highest accepted.
    const auto feedback = VideoControl::Feedback::parse(
                              "0302"
                              "000003e8"
                              "00002710"
                              "00000003"
                              "07d0"
                              "0005"
                              "0000"
                              "09"_hex)
                              .value();
    EXPECT_THAT(feedback, testing::FieldsAre(1000, 10'000, 3, 2000, 5, 0.0, 9));
    EXPECT_EQ(VideoControl::Feedback::parse("0301"
                                            "000000010000000000000000"
                                            "00000000"_hex)
                  .value()
                  .processingMS,
              std::nullopt);

    // After the count come a base sequence of 16 and a base time of 1000. Each receipt adds its
    // first number to the sequence and takes 100 times its second from the time: 2 and 0 give 18
    // at 1000, 0 and 10 give 16 at 0.
    EXPECT_THAT(VideoPacketFeedback::parse("06010002"
                                           "0000000000000010"
                                           "00000000000003e8"
                                           "0002"
                                           "0000"
                                           "0000"
                                           "000a"_hex)
                    .value()
                    .receipts,
                ElementsAre(VideoPacketReceipt{18, 1000}, VideoPacketReceipt{16, 0}));
}

TEST(VideoControl, RefusesAMessageAsAWhole) {
    // Filling with ones rather than zeros gives every repair a valid sequence, as 0 is refused, so
    // that only the count or the size can be at fault.
    const auto padded = [](Bytes head, std::size_t size) {
        head.resize(size, 1);
        return head;
    };
    // The largest messages still pass: 2 + 64 * 8 bytes of repairs, and 20 + 256 * 4 of receipts.
    EXPECT_TRUE(VideoControl::repairs(padded("0240"_hex, 514)));
    EXPECT_TRUE(VideoPacketFeedback::parse(padded("06010100"_hex, 1044)));

    // Some rows sit on the edge of the arithmetic. Losses of ffffffff would be -1 in a signed
    // 32-bit field, the highest base sequence plus 1 would wrap to 0, and a base time of 99 less
    // one step of 100 would fall below 0.
    const struct {
        const char* why;
        Bytes message;
    } cases[] = {
        {"empty", {}},
        {"no repairs", "0200"_hex},
        {"65 repairs", padded("0241"_hex, 522)},
        {"a byte short", padded("0201"_hex, 9)},
        {"a byte over", padded("0201"_hex, 11)},
        {"sequence 0 after a good entry",
         "0202"
         "0000000700000000"
         "0000000000000000"_hex},
        {"half a wildcard",
         "0201"
         "00000007ffff0000"_hex},
        {"version 2, too short",
         "0302"
         "000000000000000000000000"
         "00000000"_hex},
        {"version 1, too long",
         "0301"
         "000000000000000000000000"
         "00000000"
         "000000"_hex},
        {"version 3",
         "0303"
         "000000000000000000000000"
         "00000000"_hex},
        {"frames",
         "0301"
         "000003e90000000000000000"
         "00000000"_hex},
        {"recovered",
         "0301"
         "000000000000271100000000"
         "00000000"_hex},
        {"losses that would turn negative",
         "0301"
         "0000000000000000ffffffff"
         "00000000"_hex},
        {"round trip",
         "0301"
         "000000000000000000000000"
         "07d10000"_hex},
        {"age",
         "0301"
         "000000000000000000000000"
         "000007d1"_hex},
        {"processing time",
         "0302"
         "000000000000000000000000"
         "00000000"
         "07d100"_hex},
        {"no receipts", padded("06010000"_hex, 20)},
        {"257 receipts", padded("06010101"_hex, 1048)},
        {"base sequence 0",
         "06010001"
         "0000000000000000"
         "0000000000000001"
         "00000000"_hex},
        {"sequence overflows",
         "06010001"
         "ffffffffffffffff"
         "0000000000000001"
         "00010000"_hex},
        {"arrival before time began",
         "06010001"
         "0000000000000001"
         "0000000000000063"
         "00000001"_hex},
    };
    for (const auto& [why, message] : cases) {
        // Every message goes to all three parsers, so this also checks that none accepts a message
        // of another type.
        EXPECT_FALSE(VideoControl::repairs(message) || VideoControl::Feedback::parse(message) ||
                     VideoPacketFeedback::parse(message))
            << why;
    }
}

}  // namespace
}  // namespace wendrel::transport
