#include <fstream>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/socket.h"
#include "base/text.h"
#include "drive/webdav/share_server.h"
#include "running_host.h"
#include "support/file_server/file_server.h"
#include "support/temporary_folder.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

class DriveOnDesktop : public RunningHost {
protected:
    void share(const drive::USBShareInfo& offer, SessionOptions options = {}, NameCase names = NameCase::exact) {
        if (!client) {
            start();
            client = connect(std::move(options));
        }
        files.emplace(*client, folder.path(), offer, names);
        ASSERT_TRUE(waitUntil([&] {
            drive = mountedDrive().value_or("");
            return drive.native().find(offer.id.text()) != std::string::npos;
        }));
    }

    const TemporaryFolder folder, scratch;
    std::unique_ptr<SessionClient> client;
    std::optional<FileServer> files;
    Path drive;
};

TEST_F(DriveOnDesktop, FilesCanBeListedReadWrittenRenamedAndDeleted) {
    const std::string name = "한글 a&b #1 100%41?.txt", renamed = "새 폴더/%&#?";
    const std::string content(asText(randomBytes(70'000)));
    std::string longestName;
    while (longestName.size() < 3 * 64) longestName += "한";

    for (const auto& offer : {shareOffer("문서 & #1 100%?", true), shareOffer(longestName, false)}) {
        SCOPED_TRACE(offer.name);
        replaceFile(folder / name, content);
        ASSERT_NO_FATAL_FAILURE(share(offer));
        EXPECT_EQ(fs::directory_iterator(drive)->path().filename(), name);
        EXPECT_TRUE(readFile(drive / name) == content);

        std::ofstream(drive / (name + "2")) << content;
        EXPECT_TRUE(waitUntil([&] { return readFile(folder / (name + "2")) == content; }));
        fs::create_directory(drive / "새 폴더");
        fs::rename(drive / name, drive / renamed);
        EXPECT_TRUE(readFile(folder / renamed) == content);

        for (const std::string& item : {renamed, name + "2", std::string("새 폴더")}) fs::remove(drive / item);
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    stop();
    EXPECT_TRUE(waitUntil([] { return !mountedDrive(); }));
}

TEST_F(DriveOnDesktop, ARenameKeepsTheFileThatHasTheNewName) {
    replaceFile(folder / "a", "moved");
    replaceFile(folder / "b", "kept");
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    // This client moves as rename(2) does, onto whatever is there.
    files->intercept([&](const drive::USBFileRequest& request) -> std::optional<drive::USBFileResponse> {
        if (request.operation != drive::FileOperation::move) return std::nullopt;
        fs::rename(folder / request.path.at(0), folder / request.destination->at(0));
        return drive::USBFileResponse{request.id, 201};
    });
    const CommandResult renamed = runCommand({"gio", "rename", drive / "a", "b"});
    EXPECT_NE(renamed.status, 0);
    EXPECT_EQ(readFile(folder / "b"), "kept");
    EXPECT_EQ(readFile(folder / "a"), "moved");
}

TEST_F(DriveOnDesktop, AChangeOfCaseRenamesTheFileOnAFolderThatIgnoresCase) {
    replaceFile(folder / "Photo.JPG", "photo");
    replaceFile(folder / "b", "kept");
    ASSERT_NO_FATAL_FAILURE(share(shareOffer(), {}, NameCase::ignored));
    // This client moves as rename(2) does, onto whatever is there in any case.
    files->intercept([&](const drive::USBFileRequest& request) -> std::optional<drive::USBFileResponse> {
        if (request.operation != drive::FileOperation::move) return std::nullopt;
        const std::string source = request.path.at(0), target = request.destination->at(0);
        for (const auto& item : fs::directory_iterator(folder.path())) {
            const std::string name = item.path().filename();
            if (name != source && lowerAscii(name) == lowerAscii(target)) fs::remove(item);
        }
        fs::rename(folder / source, folder / target);
        return drive::USBFileResponse{request.id, 201};
    });
    const CommandResult renamed = runCommand({"gio", "rename", drive / "Photo.JPG", "Photo.jpg"});
    EXPECT_EQ(renamed.status, 0);
    EXPECT_EQ(readFile(folder / "Photo.jpg"), "photo");
    EXPECT_FALSE(fs::exists(folder / "Photo.JPG"));

    const CommandResult refused = runCommand({"gio", "rename", drive / "Photo.jpg", "B"});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(readFile(folder / "b"), "kept");
    EXPECT_EQ(readFile(folder / "Photo.jpg"), "photo");
}

// The file system takes a reset connection for a lost drive, and unmounts it.
TEST_F(DriveOnDesktop, AnUploadThatTheClientRefusesLeavesTheDriveMounted) {
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    std::atomic<bool> refused = false;
    files->intercept([&](const drive::USBFileRequest& request) -> std::optional<drive::USBFileResponse> {
        if (request.operation != drive::FileOperation::write || request.offset < 100'000) return std::nullopt;
        refused = true;
        return drive::USBFileResponse{request.id, 409};
    });
    replaceFile(scratch / "big", std::string(1 << 20, 'x'));
    // It reports nothing either way, since the upload starts when the file is closed.
    runCommand({"cp", scratch / "big", drive / "big"});
    ASSERT_TRUE(waitUntil([&] { return refused && fs::is_empty(folder.path()); }));
    files->intercept({});

    std::ofstream(drive / "after") << "text";
    EXPECT_TRUE(waitUntil([&] { return readFile(folder / "after") == "text"; }));
    EXPECT_FALSE(fs::exists(drive / "big"));
    EXPECT_EQ(mountedDrive(), drive);
    EXPECT_EQ(client->control().take(wire::PacketKind::sessionMenu), std::nullopt);
}

TEST_F(DriveOnDesktop, IdleConnectionsThatStayOpenDoNotShutTheDrive) {
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    const std::string name = drive.filename();
    const int port = std::stoi(name.substr(name.find("port=") + 5));
    // Until the host has let go of the mount's own connections, so that the idle ones take every slot.
    ASSERT_TRUE(waitUntil([&] {
        const std::string held =
            runCommand({"ss", "-Htnp", "state", "connected", fmt::format("( sport = :{} )", port)}).output;
        return held.find("users:") == held.npos;
    }));
    std::vector<FileDescriptor> idle;
    while (idle.size() < 40) idle.push_back(connectTcp(SocketAddress::loopback(port)));
    replaceFile(folder / "new", "");
    EXPECT_TRUE(waitUntil(
        [&] {
            return runCommand({"ls", drive}).output == "new\n";
        },
        // Before the deadline closes them: the oldest of them gives way to the newcomer.
        drive::ShareServer::headDeadline - 1s));
    EXPECT_EQ(client->control().take(wire::PacketKind::sessionMenu), std::nullopt);
}

// As a program does that keeps a pool of idle connections and renews it every second.
TEST_F(DriveOnDesktop, TheDriveWorksInEverySecondBesideIdleConnectionsThatAreRenewed) {
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    const std::string name = drive.filename();
    const int port = std::stoi(name.substr(name.find("port=") + 5));
    std::vector<FileDescriptor> idle;
    std::string failures;
    for (int second = 0; second < 8; ++second) {
        const auto renewal = std::chrono::steady_clock::now() + 1s;
        idle.clear();
        while (idle.size() < 40) idle.push_back(connectTcp(SocketAddress::loopback(port)));
        // A new name each time, so that no listing can come from a cache.
        replaceFile(folder / std::to_string(second), "");
        const std::string listed = runCommand({"ls", drive}).output;
        if (listed.find(std::to_string(second) + "\n") == listed.npos) failures += std::to_string(second) + " ";
        std::this_thread::sleep_until(renewal);
    }
    EXPECT_EQ(failures, "") << "the seconds in which the drive was shut";
    EXPECT_EQ(client->control().take(wire::PacketKind::sessionMenu), std::nullopt);
}

TEST_F(DriveOnDesktop, TheProgramQuitsOnlyOnceTheOpenFileIsClosed) {
    replaceFile(folder / "document", "text");
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    std::ifstream document(drive / "document");
    ASSERT_TRUE(document);
    host->process().terminate();
    EXPECT_EQ(host->process().wait(2s), std::nullopt);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(document), {}), "text");

    // gvfs finishes closing it in its own time.
    document.close();
    EXPECT_TRUE(waitUntil([&] {
        host->process().terminate();
        return host->process().wait(1s).has_value();
    }));
    EXPECT_TRUE(waitUntil([] { return !mountedDrive(); }));
}

TEST_F(DriveOnDesktop, AnUnmountFromOutsideIsOneEject) {
    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    ASSERT_TRUE(waitUntil([&] { return runCommand({"gio", "mount", "--unmount", drive}).status == 0; }));
    const auto eject = client->control().expect<wire::SessionMenuState>(wire::PacketKind::sessionMenu);
    EXPECT_EQ(eject.stopUSBShare, true);
    EXPECT_EQ(eject.requestID, std::nullopt);

    ASSERT_NO_FATAL_FAILURE(share(shareOffer()));
    EXPECT_EQ(client->control().take(wire::PacketKind::sessionMenu), std::nullopt);
}

TEST_F(DriveOnDesktop, LossOnTheVideoPathLowersTheUploadRate) {
    SessionOptions options;
    options.hello.videoDiagnostics = true;
    options.link.loss = 0.4;
    ASSERT_NO_FATAL_FAILURE(share(shareOffer(), options));
    Painter painter;
    const Handle motion = painter.animate(10, [&](int frame) { painter.paintConfetti(frame); });
    const Path records = Path(environmentValue("XDG_DATA_HOME")) / "WendrelHostDiagnostics";
    EXPECT_TRUE(waitUntil(
        [&] {
            return runCommand({"grep", "-rqE", R"("fileRateBPS":(65536|32768|16384|8192)\b)", records}).status == 0;
        },
        3 * patience));
}

}  // namespace
}  // namespace wendrel::test
