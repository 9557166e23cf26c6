/*
 * Checks how a release description is read and which addresses it may lead to. Versions are parsed
 * into three numbers and compared by value; forApp then picks the part for one application and
 * yields nothing if a member breaks the rules. The tests start from one valid release and change a
 * copy, so each refusal has a single cause.
 */
#include "updates/app_release.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace wendrel::updates {
namespace {

const std::string pages = "https://code.test/maker/wendrel/releases/tag/v";
const ReleaseAddresses addresses{"https://site.test/", pages, "beta.test"};
const AppRelease plain{.schema = 1, .version = "1.2.3", .build = 7, .releaseURL = pages + "1.2.3"};

TEST(ReleaseVersion, ReadsThreePlainNumbersAndOrdersByValue) {
    // 1000001 is one above the largest number allowed, and the last text is refused for its many
    // digits although its value would be 3.
    for (const std::string text : {"1.2", "1.2.3.4", "1..3", "1.2.", "1.2.1000001", "1.2.3-beta", "v1.2.3", " 1.2.3",
                                   "+1.2.3", "-0.2.3", "1.2.00000000000000000000000000003"}) {
        EXPECT_FALSE(ReleaseVersion::parse(text)) << text;
    }
    const auto version = [](const char* text) { return ReleaseVersion::parse(text).value(); };
    // Leading zeros are accepted within reason: 001.02 reads as 1 and 2.
    EXPECT_EQ(version("001.02.1000000"), (ReleaseVersion{{1, 2, 1'000'000}}));
    EXPECT_GT(version("1.10.0"), version("1.9.9"));
    EXPECT_GT(version("2.0.0"), version("1.99.99"));
}

TEST(AppRelease, LeadsOnlyToKnownPages) {
    AppRelease release = plain;
    // %2E is an encoded dot. The address is accepted, but url gives the plain form.
    release.releaseURL = pages + "1%2E2.3";
    EXPECT_EQ(release.url(addresses), pages + "1.2.3");
    release.informationURL = "https://site.test/#download";
    EXPECT_EQ(release.url(addresses), release.informationURL);
    EXPECT_EQ(release.clientURL(addresses), release.informationURL);
    release.testFlightURL = "https://beta.test/join/aB3dE6gH";
    EXPECT_EQ(release.clientURL(addresses), release.testFlightURL);
}

TEST(AppRelease, IsUnusableWithAnyForeignOrMalformedMember) {
    // Takes a pointer to the member, so one loop can put each bad value into whichever field is
    // tested.
    const auto expectUnusable = [](auto member, const std::vector<std::string>& values) {
        for (const std::string& value : values) {
            AppRelease release = plain;
            release.*member = value;
            EXPECT_FALSE(release.forApp(true, addresses)) << value;
        }
    };
    const std::string path = "/maker/wendrel/releases/tag/v1.2.3";
    // These vary scheme, port, host, user, query and fragment. 1.02.3 equals 1.2.3 by value, yet
    // the page has to name the version as written.
    expectUnusable(&AppRelease::releaseURL, {"http://code.test" + path, "https://code.test:443" + path,
                                             "https://code.test.evil.test" + path, "https://user@code.test" + path,
                                             pages + "1.2.3?", pages + "1.2.3#", pages + "1.02.3", "no address"});
    expectUnusable(&AppRelease::informationURL,
                   {"https://site.test/", "https://site.test/a#download", "https://evil.test/#download"});
    // The last part needs exactly eight plain characters: seven, nine and an encoded slash are
    // refused. The address belongs to the client, but a bad one spoils the release for the host
    // too.
    expectUnusable(&AppRelease::testFlightURL, {"https://beta.test/join/1234567", "https://beta.test/join/123456789",
                                                "https://beta.test/join/123%2F5678", "https://beta.test/12345678",
                                                "https://evil.test/join/12345678"});

    std::vector<AppRelease> others(4, plain);
    others[0].schema = 2;
    others[1].build = 0;
    others[2].host = {"1.2.4", 0};
    others[3].host = {"../..", 1};
    for (const AppRelease& release : others) EXPECT_FALSE(release.forApp(true, addresses)) << encodeJson(release);
}

TEST(AppRelease, GivesEachApplicationItsOwnVersion) {
    // Without a part of its own, the host gets the common version unchanged.
    EXPECT_EQ(plain.forApp(true, addresses), plain);

    AppRelease both = plain;
    both.host = {"2.0.0", 9};
    both.client = {"3.0.0", 11};
    // The chosen part replaces version and build, the page follows the new version, and neither
    // part is carried over.
    EXPECT_EQ(both.forApp(true, addresses), (AppRelease{1, "2.0.0", 9, pages + "2.0.0"}));
    EXPECT_EQ(both.forApp(false, addresses), (AppRelease{1, "3.0.0", 11, pages + "3.0.0"}));
}

}  // namespace
}  // namespace wendrel::updates
