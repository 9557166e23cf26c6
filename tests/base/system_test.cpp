/*
 * Checks the cryptography against known results, and file replacement and child processes against
 * the real system.
 */
#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "support/commands.h"
#include "support/literals.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel {
namespace {

TEST(Crypto, MatchesPublishedVectors) {
    // RFC 5869, case 1, and RFC 8032, test 1.
    EXPECT_EQ(hex(hkdfSha256(Bytes(22, 0x0b), "000102030405060708090a0b0c"_hex, "f0f1f2f3f4f5f6f7f8f9"_hex, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    const Bytes seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"_hex;
    const Bytes publicKey = ed25519PublicKey(seed);
    EXPECT_EQ(hex(publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_TRUE(ed25519Verify(publicKey, asBytes("a"), ed25519Sign(seed, asBytes("a"))));
    EXPECT_FALSE(ed25519Verify(publicKey, asBytes("b"), ed25519Sign(seed, asBytes("a"))));

    AesGcm cipher(Bytes(32));
    const Bytes nonce(12);
    const Bytes sealed = cipher.seal(nonce, {}, Bytes(16));
    EXPECT_EQ(hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    // Other associated data must make opening fail, though the sealed bytes are unchanged.
    EXPECT_FALSE(cipher.open(nonce, asBytes("other"), sealed));
    EXPECT_EQ(cipher.open(nonce, {}, sealed), Bytes(16));
}

TEST(Files, AreReplacedWholeAndPrivate) {
    namespace fs = std::filesystem;
    const test::TemporaryFolder folder;
    const Path path = folder / "a/b/file";
    EXPECT_FALSE(readFile(path));
    // Longer than what replaces it, so writing over it in place would leave a tail behind.
    replaceFile(path, "first, and longer");
    replaceFile(path, "second");
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(folder / "a").permissions(), fs::perms(0700));
    // The limit is three bytes and the file has six; it is refused, not cut short.
    EXPECT_THROW(readFile(path, 3), Error);
    EXPECT_THROW(replaceFile(folder / "a/b", "over a folder"), Error);
    // Only the folder "b" may be there: the failed replacement must leave no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "a"), {}), 1);
}

TEST(ChildProcess, InheritsNoDescriptorAndReportsItsEnd) {
    // F_DUPFD gives a descriptor of 50 or more without the close-on-exec flag, so a child would
    // inherit it unless it is closed on purpose.
    const FileDescriptor leaky(::fcntl(STDERR_FILENO, F_DUPFD, 50));
    EXPECT_EQ(test::runCommand({"test", "-e", "/proc/self/fd/" + std::to_string(leaky.get())}).status, 1);
    EXPECT_EQ(test::runCommand({"cat"}, "echo").output, "echo");
    EXPECT_THROW(ChildProcess({.arguments = {"/no/such/program"}}), Error);

    ChildProcess sleeper({.arguments = {"sleep", "60"}});
    EXPECT_TRUE(sleeper.running());
    sleeper.terminate();
    // A child ended by a signal reports 128 plus its number, as shells do: 143 for SIGTERM.
    EXPECT_EQ(sleeper.wait(test::patience), 128 + SIGTERM);
}

}  // namespace
}  // namespace wendrel
