/*
 * Checks that a signed grant is accepted only in its exact form, and only for the parties and the
 * minute that it names, and that account settings are read strictly. The first test decodes a
 * fixed token with a fixed key, so no signing code takes part; the second builds grants directly
 * and judges `permits` alone. The last writes settings to a file and reads them back through a
 * bundle.
 */
#include "account/connection_grant.h"

#include <gtest/gtest.h>

#include "account/account_configuration.h"
#include "base/text.h"
#include "support/literals.h"
#include "support/temporary_folder.h"

namespace wendrel::account {
namespace {

// From a separate implementation.
const Bytes publicKey = "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8"_hex;
const std::string token =
    "eyJpc3MiOiJ3ZW5kcmVsLWdyYW50LXYxIiwiYWNjb3VudElEIjoiREREREREREQtRERERC00RERELThEREQtREREREREREREREREIiwiaG9zdElE"
    "IjoiQUFBQUFBQUEtQUFBQS00QUFBLThBQUEtQUFBQUFBQUFBQUFBIiwiY2xpZW50SUQiOiJDQ0NDQ0NDQy1DQ0NDLTRDQ0MtOENDQy1DQ0NDQ0ND"
    "Q0NDQ0MiLCJpYXQiOjE4MDAwMDAwMDAsImV4cCI6MTgwMDAwMDA2MH0."
    "Qc3jqKCKez6IsC4Zz8ijxlqhoTOfGCscW1pYqPXIbyzs_SjfjiJaZ_mg6TR7Djt8H_OV2rscNXDblLqZ0zZ7DQ";
const Uuid owner = *Uuid::parse("DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD");
const Uuid host = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const Uuid client = *Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC");

TEST(ConnectionGrant, DecodesOnlyTheTokenThatWasSigned) {
    EXPECT_TRUE(ConnectionGrant::decode(token, publicKey).value().permits(owner, host, client, 1'800'000'000));

    // Each variant changes one thing: the payload, the signature, the URL-safe alphabet, the
    // padding, or whether a signature is there. All must fail, even those that a lenient Base64
    // decoder would read as the same bytes.
    const std::string payload = token.substr(0, token.find('.'));
    for (const std::string& forged : {replacing(token, "MDA2MH0", "MDA5MH0"), replacing(token, "Qc3j", "Qc3k"),
                                      replacing(token, "_", "/"), token + "==", token + ".", payload + ".", payload}) {
        EXPECT_FALSE(ConnectionGrant::decode(forged, publicKey)) << forged;
    }
    // One byte short of the key's 32.
    EXPECT_FALSE(ConnectionGrant::decode(token, ByteView(publicKey).first(31)));
}

TEST(ConnectionGrant, PermitsOnlyItsOwnPartiesForAMinute) {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::string issuer = "wendrel-grant-v1";
    // The two numbers are issue and expiry, judged at 1000. A life may last 60 seconds (990 to
    // 1050), the issue may lie 30 ahead (1030, not 1031), and the second of expiry is already too
    // late. The extreme pair overflows a plain subtraction, which could wrap to -1 and look short.
    // 1010 to 1010 fails only because it has no length.
    const std::tuple<const char*, ConnectionGrant, bool> cases[] = {
        {"a whole minute", {issuer, owner, host, client, 990, 1050}, true},
        {"too long", {issuer, owner, host, client, 989, 1050}, false},
        {"so long that it overflows", {issuer, owner, host, client, Limits::min(), Limits::max()}, false},
        {"clock ahead", {issuer, owner, host, client, 1030, 1040}, true},
        {"from the future", {issuer, owner, host, client, 1031, 1040}, false},
        {"last second", {issuer, owner, host, client, 990, 1001}, true},
        {"expired", {issuer, owner, host, client, 990, 1000}, false},
        {"no life", {issuer, owner, host, client, 1010, 1010}, false},
        {"another issuer", {"other", owner, host, client, 990, 1010}, false},
        {"another account", {issuer, host, host, client, 990, 1010}, false},
        {"another host", {issuer, owner, client, client, 990, 1010}, false},
        {"another client", {issuer, owner, host, host, 990, 1010}, false},
    };
    for (const auto& [why, grant, permitted] : cases) {
        EXPECT_EQ(grant.permits(owner, host, client, 1000), permitted) << why;
    }
}

TEST(AccountConfiguration, TakesOnlyExactValues) {
    const auto read = [](std::string_view info) {
        const test::TemporaryFolder folder;
        replaceFile(folder / "Info.json", info);
        return AccountConfiguration::read(platform::Bundle(folder.path()), platform::ServiceAddresses::configured());
    };
    // Case matters: this spelling switches nothing on.
    EXPECT_FALSE(read(R"({"WendrelAccountMode":"Apple"})").required);
    EXPECT_FALSE(read(R"({"WendrelAccountGrantPublicKey":"AAAA\n"})").grantPublicKey);

    const AccountConfiguration mixed = read(R"({"WendrelAccountMode":"apple","WendrelHostWebSignIn":true})");
    EXPECT_TRUE(mixed.required) << "a key of the wrong type must not switch the grant check off";
    EXPECT_FALSE(mixed.hostWebSignIn);
}

}  // namespace
}  // namespace wendrel::account
