/*
 * Decodes JSON into a struct with a field of each supported kind, encodes it again, and lists
 * texts that must be refused whole. The last test covers the text helpers, which count characters
 * as a reader does and not by bytes or code points.
 */
#include "base/json.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/text.h"

namespace wendrel {
namespace {

WENDREL_NAMED_ENUM(Colour, red, green);

struct Sample {
    std::uint64_t big = 0;
    std::optional<std::uint16_t> port;
    std::optional<int> small;
    std::optional<Bytes> bytes;
    std::optional<Uuid> id;
    std::optional<Date> date;
    std::optional<std::vector<Colour>> colours;
    std::optional<double> ratio;
    WENDREL_FIELDS(big, port, small, bytes, id, date, colours, ratio)
};

TEST(Json, FollowsTheConventionsBothWays) {
    const auto sample = decodeJson<Sample>(
        R"({"big":18446744073709551615,"port":null,"small":-2.0,"bytes":"AQI=","unknown":[{}],"date":1.5,
            "id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","colours":["green","red"]})");
    ASSERT_TRUE(sample);
    // Dates count seconds from the start of 2001, which is 978,307,200 s after that of 1970; 1.5
    // more gives this time.
    EXPECT_EQ(sample->date, Date(978'307'201.5s));
    // Keys come out in alphabetical order, not that of the fields, and empty fields are left out.
    EXPECT_EQ(encodeJson(*sample), R"({"big":18446744073709551615,"bytes":"AQI=","colours":["green","red"],"date":1.5,)"
                                   R"("id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","small":-2})");
    // JSON has no way to write a number that is not finite.
    EXPECT_THROW(encodeJson(Sample{.ratio = NAN}), JsonError);
}

TEST(Json, RefusesWhatDoesNotFit) {
    // Unknown keys are passed over, as above, so it is the depth of a hundred arrays that has this
    // refused.
    const std::string deep = R"({"big":1,"unknown":)" + std::string(100, '[') + std::string(100, ']') + "}";
    // The length of 11 is given for the text with a zero byte, since the string would otherwise
    // end before it, as a valid object of nine characters.
    const std::string cases[] = {"",
                                 "[]",
                                 "{}",
                                 deep,
                                 std::string("{\"big\":1}\0x", 11),
                                 R"({"big":null})",
                                 R"({"big":-1})",
                                 R"({"big":1.5})",
                                 R"({"big":"1"})",
                                 R"({"big":18446744073709551616})",
                                 R"({"big":1,"port":65536})",
                                 R"({"big":1,"small":2147483648})",
                                 R"({"big":1,"small":true})",
                                 R"({"big":1,"bytes":"AQI"})",
                                 R"({"big":1,"id":"AAAAAAAAA-AAA-4AAA-8AAA-AAAAAAAAAAAA"})",
                                 R"({"big":1,"colours":["blue"]})",
                                 R"({"big":1,"ratio":1e999})"};
    for (const std::string& text : cases) EXPECT_FALSE(decodeJson<Sample>(text)) << text;
}

TEST(Text, CountsWhatAReaderSees) {
    const std::string text = "e\u0301🇰🇷👍🏽한";
    EXPECT_EQ(characterCount(text), 4u);
    EXPECT_EQ(firstCharacters(text, 2), "e\u0301🇰🇷");
    EXPECT_EQ(trimmed("\u3000 a b\n"), "a b");
    // These bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not allow.
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));
    EXPECT_EQ(repairUtf8("a\xff"), "a\uFFFD");
}

}  // namespace
}  // namespace wendrel
