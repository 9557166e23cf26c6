/*
 * Exercises the Linux side of the platform layer against real files and desktop programs: shared
 * settings, the autostart entry, the secret store and the list of network interfaces. Tools such
 * as gio, secret-tool and ip check the results from outside or set the scene. The secret store
 * test runs from a working service to a locked one to a killed one, so its steps cannot be
 * reordered.
 */
#include <csignal>

#include <gmock/gmock.h>

#include "base/text.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/xdg.h"
#include "platform/user_defaults.h"
#include "support/commands.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::platform {
namespace {

TEST(UserDefaults, AreTypedSharedAndNeverLostSilently) {
    const test::TemporaryFolder folder;
    const Path file = folder / "wendrel/domain.json";
    // Both objects exist before anything is written, so each expectation below shows one of them
    // seeing what the other saved later.
    UserDefaults ours(file), theirs(file);
    EXPECT_TRUE(ours.set("text", std::string("YES")));
    EXPECT_TRUE(theirs.set("number", 3));
    EXPECT_EQ(ours.get<int>("number"), 3);
    // A string does not pass for a bool, yet flag() reads "YES" as true and an absent key as
    // false.
    EXPECT_EQ(theirs.get<bool>("text"), std::nullopt);
    EXPECT_TRUE(theirs.flag("text"));
    EXPECT_FALSE(theirs.flag("absent"));

    // Half-written JSON makes keys read as absent. The next set() succeeds and keeps the torn
    // bytes in a ".damaged" file beside the original.
    replaceFile(file, "{\"torn");
    EXPECT_FALSE(ours.contains("text"));
    EXPECT_TRUE(ours.set("number", 4));
    EXPECT_EQ(readFile(file.native() + ".damaged"), "{\"torn");
    // The parent of this path is a regular file, so nothing can be created there and set() has to
    // return false.
    EXPECT_FALSE(UserDefaults(file / "below-a-file.json").set("number", 5));
}

TEST(AutostartEntry, StartsTheCommandAsGiven) {
    const test::TemporaryFolder folder;
    // Space, quote, dollar, percent and backslash all have a meaning in a desktop entry's command
    // line, so each must be escaped to reach touch unchanged.
    const Path awkward = folder / "a \"b\" $c 100% \\d";
    const auto entry = makeAutostartEntry({.configuration = folder.path()}, "test", "Test", {"touch", awkward});
    entry->setRegistered(true);
    EXPECT_EQ(entry->status(), LoginItem::Status::enabled);
    EXPECT_EQ(test::runCommand({"gio", "launch", folder / "autostart/test.desktop"}).status, 0);
    // The launcher may return before touch has run, so the file is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(awkward); }));
    entry->setRegistered(false);
    EXPECT_EQ(entry->status(), LoginItem::Status::notRegistered);
}

TEST(KeyStoreOnDesktop, TellsAbsentFromLockedAndUnreachable) {
    const auto store = makeSecretServiceKeyStore();
    // A zero byte, a byte that is no valid UTF-8 and a newline: the store must keep binary data
    // whole. Three bytes make four base64 digits, hence AP8K below.
    const Bytes secret = {0, 255, 10};
    EXPECT_EQ(store->read("service", "account"), std::nullopt);
    store->write("service", "account", secret);
    // Same service, other account: removing it must leave the first secret alone.
    store->write("service", "other", secret);
    store->remove("service", "other");
    EXPECT_EQ(store->read("service", "account"), secret);
    EXPECT_EQ(store->read("service", "other"), std::nullopt);
    EXPECT_EQ(test::runCommand({"secret-tool", "lookup", "service", "service", "account", "account"}).output, "AP8K");

    // With the collection locked, read and remove throw. An empty result would tell the caller
    // that no secret exists.
    test::runCommand({"gdbus", "call", "-e", "-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m",
                      "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
    EXPECT_THROW(store->read("service", "account"), Error);
    EXPECT_THROW(store->remove("service", "account"), Error);

    const std::string keyring = readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "keyring.pid").value();
    ::kill(std::stoi(keyring), SIGKILL);
    EXPECT_THROW(store->read("service", "account"), Error);
}

TEST(NetworkOnDesktop, ClassifiesInterfaces) {
    if (environmentValue("WENDREL_DESKTOP_NAMESPACES") != "1") GTEST_SKIP() << "needs a network namespace";
    // tun0 is brought up and down0 is not. Though down0 has an address too, it must be missing
    // from the result.
    ASSERT_EQ(test::runCommand({"ip", "-batch", "-"},
                               "tuntap add tun0 mode tun\naddress add 10.8.0.1/24 dev tun0\nlink set tun0 up\n"
                               "tuntap add down0 mode tun\naddress add 10.9.0.1/24 dev down0\n")
                  .status,
              0);
    std::map<std::string, InterfaceKind> kinds;
    // An interface with several addresses collapses into one entry here.
    for (const InterfaceAddress& entry : makeLinuxNetwork()->addresses()) kinds[entry.interface] = entry.kind;
    EXPECT_EQ(kinds,
              (decltype(kinds){
                  {"lo", InterfaceKind::loopback}, {"tun0", InterfaceKind::vpn}, {"veth0", InterfaceKind::ethernet}}));
}

}  // namespace
}  // namespace wendrel::platform
