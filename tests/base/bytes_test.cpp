/*
 * Checks the conversions between bytes and text, both ways and against malformed input, and the
 * reader that takes numbers from the front of a byte string.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include "support/literals.h"

namespace wendrel {
namespace {

TEST(Base64, MatchesTheStandardExamples) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64(asBytes(plain)), encoded);
        EXPECT_EQ(fromBase64(encoded), toBytes(plain));
    }
    // The bits of fb ff fall into the values 62, 63 and 60; the first two are the ones that this
    // alphabet writes differently.
    EXPECT_EQ(base64Url("fbff"_hex), "-_8");
    EXPECT_EQ(fromBase64Url("-_8"), "fbff"_hex);
}

TEST(Base64, RefusesAnythingLoose) {
    for (const char* text : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9\n", "-_8="}) EXPECT_FALSE(fromBase64(text)) << text;
    for (const char* text : {"0", "0g", "+1", "-1"}) EXPECT_FALSE(fromHex(text)) << text;
}

TEST(ByteReader, FailsOnceItRunsOut) {
    const Bytes bytes = "010203040506"_hex;
    ByteReader reader(bytes);
    EXPECT_EQ(reader.uint32(), 0x01020304u);
    EXPECT_FALSE(reader.failed());
    // Two bytes are left where four are needed. From then on each read gives 0, even of the single
    // byte that would fit.
    EXPECT_EQ(reader.uint32(), 0u);
    EXPECT_EQ(reader.uint8(), 0);
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.finished());
}

}  // namespace
}  // namespace wendrel
