#include "identity/device_authentication.h"

#include <gtest/gtest.h>

#include "support/literals.h"

namespace wendrel::identity {
namespace {

// Worked out by a separate implementation.
TEST(DeviceAuthentication, MatchesTheKnownValues) {
    using namespace DeviceAuthentication;
    const DeviceChallenge challenge{"202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"_hex,
                                    Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA").value()};
    const Uuid id = Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
    const Uuid clientID = Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC").value();
    const Bytes secret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"_hex;
    const Bytes key = enrollmentKey("0123-4567 89ab-cdef 0123-4567", "AbCdEfGh-_012345");

    EXPECT_EQ(hex(key), "5b224c77196ab660e1a9582211000e94b76472844cbddfbb6c1cc0a956358528");
    EXPECT_EQ(hex(enrollmentKey("0123456789ABCDEF01234567", "")),
              "39822e58ec665a966ab31301aff3b1f23df5b57485e3e6834b8c5ece0d48a12e");
    EXPECT_EQ(hex(proof(Step::authenticate, secret, challenge, id)),
              "58ff2debbe5ea8f1ba4634bc266e7842d98089b78ec36243dffd0787e806ba82");
    EXPECT_EQ(hex(proof(Step::enroll, key, challenge, clientID)),
              "8da10387ee8a9b4c61ebf1d2330c87c9ed9fff51b9e454d6a3294cd98a8851de");
    EXPECT_EQ(hex(proof(Step::confirm, secret, challenge, id)),
              "b9f05c3793e3a342b7386ee6d3bce01408e2d1ce9bba222e9f741d47b3babb24");
}

}  // namespace
}  // namespace wendrel::identity
