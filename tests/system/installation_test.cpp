// The tree that `cmake --install` makes, far from the build folder.
#include <csignal>

#include "platform/virtual_audio.h"
#include "support/desktop/desktop_controls.h"
#include "support/temporary_folder.h"
#include "system/running_host.h"

namespace wendrel {
namespace {

using InstallationOnDesktop = test::RunningHost;

TEST_F(InstallationOnDesktop, FindsItsHelpersAndRunsASession) {
    const test::TemporaryFolder folder;
    // The space in the prefix matters: a program or helper that splits its own path at blanks
    // would fail here, though it may work from the build folder.
    const Path prefix = folder / "any prefix";
    ASSERT_EQ(test::runCommand({"cmake", "--install", programFolder().parent_path(), "--prefix", prefix}).status, 0);
    for (const char* file :
         {"wendrel/Info.json", "wendrel/ThirdPartyNotices.txt", "applications/app.wendrel.mac.desktop",
          "icons/hicolor/scalable/apps/app.wendrel.mac.svg"}) {
        EXPECT_TRUE(exists(prefix / "share" / file)) << file;
    }

    // Both lambdas ask the sound server anew at each call, while `speaker` and `microphone` keep
    // the answers from before the session.
    const auto output = [] { return test::pactl({"get-default-sink"}); };
    const auto input = [] { return test::pactl({"get-default-source"}); };
    const std::string speaker = output(), microphone = input();
    const test::BackgroundCommand audioServer({prefix / "bin/wendrel-audio-server"});
    ASSERT_TRUE(test::waitUntil(test::virtualDevicesExist)) << "the modules";

    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    host.emplace(std::vector<std::string>{}, prefix / "bin/wendrel-host");
    const auto client = connect();
    EXPECT_TRUE(test::rampIsBlack(0)) << "the privacy guard";

    client->report({.microphoneAllowed = true});
    ASSERT_TRUE(test::waitUntil([&] { return output() != speaker && input() == platform::virtualMicrophone::uid; }));
    // SIGKILL leaves the host no chance to put the sound back, so the wait below passes only if
    // something outside that process does it. The reset comes without `quit()`, which TearDown
    // would otherwise call on a dead program and expect to return 0.
    host->process().signal(SIGKILL);
    host.reset();
    EXPECT_TRUE(test::waitUntil([&] { return output() == speaker && input() == microphone; })) << "the restore tools";
}

}  // namespace
}  // namespace wendrel
