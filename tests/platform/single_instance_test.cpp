/*
 * Checks that a second launch hands its address to the running instance, fails if that one does
 * not respond in time, and takes over once it has ended. The fixture holds the first claim, and
 * later launches run on other threads because a claim blocks until it is decided.
 */
#include "platform/linux/single_instance.h"

#include <future>

#include <gtest/gtest.h>

#include "platform/linux/local_socket.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::platform {
namespace {

using Address = std::optional<std::string>;

struct Launches : testing::Test {
    auto launchLater(Address address) {
        return std::async(std::launch::async, [this, address] { return claimSingleInstance(folders, address); });
    }

    test::TemporaryFolder folder;
    Folders folders{.runtime = folder / "run"};
    std::unique_ptr<SingleInstance> first = claimSingleInstance(folders, std::nullopt);
};

TEST_F(Launches, AreHandedToTheFirstInstanceWithTheirAddress) {
    ASSERT_TRUE(first);
    // Connects and never says a word, staying open throughout: it must not hold up the launches
    // that follow.
    const FileDescriptor silent = connectLocally(localAddress(folders.runtime / "wendrel/instance"));
    ASSERT_TRUE(silent);
    const auto loop = std::make_shared<EventLoop>();
    std::vector<Address> received;
    first->serve(loop, [&](const Address& address) { received.push_back(address); });

    std::vector<Address> sent;
    for (const Address& address : {Address(), Address("wendrel://sign-in?code=a b")}) {
        sent.push_back(address);
        auto later = launchLater(address);
        // The loop has to run here, since serve() delivers on it while the launch waits.
        ASSERT_TRUE(test::runUntil(*loop, [&] { return received == sent; }));
        // Null means the launch was handed over and should not become an instance.
        EXPECT_FALSE(later.get());
    }
}

TEST_F(Launches, ReportAnInstanceThatHangsAndSucceedOneThatEnds) {
    // The first instance exists but does not serve yet, so the claim runs out of time.
    EXPECT_THROW(claimSingleInstance(folders, std::nullopt, 50ms), Error);

    auto later = launchLater(std::nullopt);
    EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
    first.reset();
    EXPECT_TRUE(later.get());
}

}  // namespace
}  // namespace wendrel::platform
