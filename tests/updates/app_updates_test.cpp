/*
 * Runs the update check against a local HTTPS server and a clock moved by hand. A test publishes a
 * reply, lets AppUpdates fetch it, waits until it no longer checks, and reads the result. The
 * defaults outlive each launch, so building a new AppUpdates acts like restarting the application
 * with its memory intact.
 */
#include "updates/app_updates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/linux/curl_http.h"
#include "platform/user_defaults.h"
#include "support/manual_queue.h"
#include "support/service/https_server.h"
#include "support/waiting.h"

namespace wendrel::updates {
namespace {

using Result = UpdateCheckResult;

const std::string pages = "https://code.test/v";

// The common version is always 9.9.9 and the tested one goes into the host part, so a check that
// read the wrong part would show at once.
std::string manifest(std::string_view version, int build, std::string_view page = "https://code.test/v9.9.9") {
    return fmt::format(
        R"({{"schema":1,"version":"9.9.9","build":99,"releaseURL":"{}","host":{{"version":"{}","build":{}}}}})", page,
        version, build);
}

// Spaces after the JSON change nothing but its size.
std::string padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

struct UpdateCheck : testing::Test {
    void answer(const test::ServerRequest& request, const test::ServerConnectionPtr& connection) {
        ++requests;
        // Any other path answers with version 8.0.0, so a followed redirect would be taken for a
        // newer release.
        connection->reply(request.target == "/updates.json" ? reply : test::ServerReply{.body = manifest("8.0.0", 1)});
    }
    void publish(test::ServerReply next) {
        // The server's handler reads reply, so it is replaced on the server's own queue and not
        // from the test.
        server.queue().perform([&] { reply = std::move(next); });
    }
    void launch(RunningVersion running = {"1.2.3", "7"}) {
        // emplace destroys the previous AppUpdates before building the next one from the same
        // defaults.
        updates.emplace(queue, defaults, *http, ReleaseAddresses{server.url(), pages, "beta.test"}, running);
    }
    Result outcome() {
        EXPECT_TRUE(test::runUntil(*queue, [&] { return !updates->checking()(); }));
        return updates->result()();
    }
    Result check(test::ServerReply next) {
        // A check asked for while another runs sends no request of its own, so the running one has
        // to finish before the new reply is published.
        outcome();
        publish(std::move(next));
        updates->check();
        return outcome();
    }
    // Lets a running check end, moves the clock and lets any check that came due end too; the
    // count covers the whole test.
    int requestsAfter(Seconds time) {
        outcome();
        queue->advance(time);
        outcome();
        return requests;
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    test::TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    // The handler uses requests and reply, so both are declared before the server that calls it.
    std::atomic<int> requests = 0;
    test::ServerReply reply{.body = manifest("1.2.3", 7)};
    test::CertificateAuthority authority;
    test::HttpsServer server{authority.issue(), std::bind_front(&UpdateCheck::answer, this)};
    std::unique_ptr<platform::HttpClient> http = platform::makeCurlHttpClient(authority.file());
    std::optional<AppUpdates> updates;
};

TEST_F(UpdateCheck, AnnouncesEachNewerReleaseOnce) {
    launch();
    EXPECT_EQ(outcome(), Result::current);
    EXPECT_FALSE(updates->shouldNotify());

    const test::ServerReply newer{.body = manifest("1.10.0", 1)};
    EXPECT_EQ(check(newer), Result::available);
    EXPECT_EQ(updates->availableURL(), pages + "1.10.0");
    EXPECT_TRUE(updates->shouldNotify());
    updates->markNotified();
    EXPECT_FALSE(updates->shouldNotify());

    // After a restart the same release stays announced, because the mark is kept in the defaults.
    launch();
    EXPECT_EQ(check(newer), Result::available);
    EXPECT_FALSE(updates->shouldNotify());
    // A higher build of the same version counts as a new release and is announced again.
    check({.body = manifest("1.10.0", 2)});
    EXPECT_TRUE(updates->shouldNotify());

    EXPECT_EQ(check({.body = manifest("1.2.2", 50)}), Result::current);
    EXPECT_FALSE(updates->available()());
}

TEST_F(UpdateCheck, ComparesBuildsOfTheSameVersion) {
    const struct {
        RunningVersion running;
        // Build 7 is published. "8a" is not taken as 8, which would be newer than 7, but as older;
        // a missing version makes the check fail.
        Result expected;
    } cases[] = {{{"1.2.3", "6"}, Result::available},
                 {{"1.2.3", "+7"}, Result::current},
                 {{"1.2.3", "8a"}, Result::available},
                 {{"", "7"}, Result::failed}};
    for (const auto& [running, expected] : cases) {
        launch(running);
        EXPECT_EQ(check({.body = manifest("1.2.3", 7)}), expected) << running.version << " " << running.build;
    }
}

TEST_F(UpdateCheck, FailsQuietlyAndKeepsWhatItKnew) {
    launch();
    // 16,384 bytes is the largest reply accepted; the first case below has one more.
    ASSERT_EQ(check({.body = padded(manifest("2.0.0", 1), 16'384)}), Result::available);
    const auto lastSuccess = defaults.get<double>("wendrel.updateLastSuccess");

    const std::string newest = manifest("3.0.0", 1);
    const std::pair<const char*, test::ServerReply> cases[] = {
        {"oversized", {.body = padded(newest, 16'385)}},
        {"redirected", {.status = 302, .body = newest, .headers = {{"Location", "/elsewhere.json"}}}},
        {"foreign", {.body = manifest("3.0.0", 1, "https://evil.test/v9.9.9")}},
        {"malformed client", {.body = R"({"client":{"version":"1.0.0"},)" + newest.substr(1)}},
        {"stalled", {.body = newest, .endless = true}},
    };
    for (const auto& [why, answer] : cases) {
        // With the clock moved on, a failure that wrongly recorded a success would leave a
        // different time.
        queue->advance(1s);
        EXPECT_EQ(check(answer), Result::failed) << why;
        EXPECT_EQ(updates->availableURL(), pages + "2.0.0") << why;
        EXPECT_EQ(defaults.get<double>("wendrel.updateLastSuccess"), lastSuccess) << why;
    }
}

TEST_F(UpdateCheck, ComesADayAfterSuccessAndSixHoursAfterFailure) {
    launch();
    // launch has already begun a check, so this one adds no request.
    updates->check();
    EXPECT_EQ(requestsAfter(24h - 1min), 1) << "the second request came while the first one ran";
    publish({.status = 503});
    // The day is now full. This second request fails, so the third is due after six hours instead
    // of 24.
    EXPECT_EQ(requestsAfter(1min), 2);
    EXPECT_EQ(requestsAfter(6h - 1min), 2);
    EXPECT_EQ(requestsAfter(1min), 3);

    updates->setAutomatic(false);
    // The choice to check by hand is remembered across the restart: 48 hours bring no request.
    launch();
    EXPECT_EQ(requestsAfter(48h), 3);
    EXPECT_EQ(check({.body = manifest("1.2.3", 7)}), Result::current);
    updates->setAutomatic(true);
    // The fourth request was the one by hand, and 18 hours later no day has passed since.
    EXPECT_EQ(requestsAfter(18h), 4) << "a check by hand counts as the last one";
}

}  // namespace
}  // namespace wendrel::updates
