// WebDAV clients that we did not write.
#include "base/crypto.h"
#include "base/text.h"
#include "drive_rig.h"
#include "support/commands.h"

namespace wendrel::drive {
namespace {

// Runs command-line clients as child processes. The server works from the queue that this thread
// drives, so the queue has to keep running while a child does; a plain wait would leave the
// child's requests unanswered.
class OutsideClients : public DriveRig {
protected:
    test::CommandResult run(std::vector<std::string> arguments) {
        // `--chdir` makes `.` mean the scratch folder, and `no_proxy` keeps loopback requests away
        // from a proxy set in the environment.
        arguments.insert(arguments.begin(), {"env", "--chdir", scratch.path(), "no_proxy=127.0.0.1"});
        test::BackgroundCommand command(arguments);
        EXPECT_TRUE(test::runUntil(
            *queue, [&] { return !command.process().running(); }, 3 * test::patience));
        return {command.process().wait().value_or(-1), command.output()};
    }

    int rclone(std::vector<std::string> arguments) {
        // rclone expects the password in its own obscured form. With retries at 1 the first
        // failure decides the exit status.
        const std::string obscured(trimmed(run({"rclone", "obscure", password}).output));
        arguments.insert(arguments.begin(),
                         {"rclone", "--config=", "--retries=1", "--low-level-retries=1", "--webdav-url", url.text(),
                          "--webdav-user=wendrel", "--webdav-pass=" + obscured});
        return run(arguments).status;
    }

    const test::TemporaryFolder scratch;
};

TEST_F(OutsideClients, RcloneCopiesAndChecksFilesAroundTheChunkSizeInBothEncodings) {
    rpc.send = [this](const USBFileRequest& request) {
        // A chunk of 32'768 bytes takes 250 ms at 131'072 bytes per second, so skipping 300 ms
        // keeps the rate limit from holding up the child.
        if (request.data) queue->skip(300ms);
        const Bytes asked = USBFileWire::encodeRequest(request, rpc.binary);
        const auto response = served.execute(USBFileWire::decodeMessage<USBFileRequest>(asked, rpc.binary));
        rpc.receive(USBFileWire::response(USBFileWire::encodeMessage(response, rpc.binary), rpc.binary));
        return true;
    };
    // Nothing, exactly one chunk, one byte into a second, and three chunks: 70'000 is 2 * 32'768 +
    // 4'464.
    const std::size_t sizes[] = {0, 32'768, 32'769, 70'000};
    for (const std::size_t size : sizes) replaceFile(scratch / std::to_string(size), asText(randomBytes(size)));
    for (const bool binary : {false, true}) {
        rpc.binary = binary;
        const std::string target = binary ? "binary" : "json";
        EXPECT_EQ(rclone({"copy", ".", ":webdav:" + target}), 0);
        // `--download` compares contents read back through the server; the loop below compares the
        // files on disk.
        EXPECT_EQ(rclone({"check", "--download", ".", ":webdav:" + target}), 0);
        for (const std::size_t size : sizes) {
            const std::string name = std::to_string(size);
            EXPECT_TRUE(readFile(folder / target / name) == readFile(scratch / name)) << target << " " << size;
        }
    }
}

// The rest need COPY, PROPPATCH, a request body that is read, a move that replaces an item, or more than simple
// locks.
TEST_F(OutsideClients, LitmusPassesWhatTheDriveOffers) {
    const std::string output = run({"litmus", "-k", url.text(), "wendrel", password}).output;
    std::map<std::string, std::string> passed;
    std::string suite, test;
    // Carriage returns become line ends, so that each rewritten piece is a line of its own.
    // `suite` and `test` live outside the loop since a verdict can come on a later line than its
    // name.
    const std::string lines = replacing(output, "\r", "\n");
    for (const std::string_view line : split(lines, '\n')) {
        // In "-> running `basic':" the name starts at 12 and two characters follow it: 19 - 14
        // leaves the five of "basic".
        if (line.starts_with("-> running")) suite = line.substr(12, line.size() - 14);
        // " 2. options............... pass", with warnings between the name and the verdict.
        if (line.size() > 4 && line.substr(2, 2) == ". ") test = line.substr(4, line.find_first_of(". ", 4) - 4);
        const bool ours = test != "init" && test != "begin" && test != "finish";
        if (ours && line.find(" pass") != line.npos && !line.starts_with("<-")) passed[suite] += test + " ";
    }
    // Names stand in the order of running, repeats included. A test that newly passes breaks the
    // comparison too.
    const std::map<std::string, std::string> expected = {
        {"basic",
         "options put_get put_get_utf8_segment put_no_parent mkcol_over_plain delete delete_null "
         "delete_fragment mkcol mkcol_again delete_coll mkcol_no_parent "},
        {"copymove", "copy_init copy_nodestcoll copy_cleanup move_cleanup "},
        {"props", "propfind_d0 propinit propextended propwformed propinit propcleanup "},
        {"locks",
         "options precond init_locks put lock_excl discover refresh notowner_modify notowner_lock "
         "notowner_modify notowner_lock cond_put_with_not unlock prep_collection lock_collection refresh "
         "unlock unmapped_lock unlock "},
        {"http", "expect100 "},
    };
    EXPECT_EQ(passed, expected) << output;
}

}  // namespace
}  // namespace wendrel::drive
