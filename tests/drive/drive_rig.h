// The WebDAV server over a real folder and real sockets, with a clock and a mounter that the test controls.
#pragma once

#include <future>

#include <gmock/gmock.h>

#include "base/socket.h"
#include "base/url.h"
#include "drive/webdav/usb_webdav.h"
#include "support/file_server/file_server.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"

namespace wendrel::drive {

// Its texts are for the test to read once the mount has been reported.
struct FakeDesktop : platform::DriveMounter, platform::LocalHostNames, platform::FileProgressDisplay {
    std::string mount(const std::string& address, const std::string&, const std::string& secret) override {
        if (beforeMount) beforeMount();
        url = address;
        password = secret;
        // Set after the two texts. As this is atomic, a thread that sees true can also read the
        // address and the password.
        mounted = true;
        return "/drive";
    }
    bool isMountedDrive(const std::string&) override { return mounted; }
    bool unmount(const std::string&) override {
        mounted = false;
        ++unmounts;
        return true;
    }
    // Keeps the callback so that a test can play an unmount by calling `onUnmount`. The empty
    // handle means that nothing takes the callback back.
    Handle watch(const std::string&, std::function<void()> callback) override {
        onUnmount = std::move(callback);
        return {};
    }

    struct Name : platform::LocalHostName {
        bool active() const override { return true; }
    };
    std::unique_ptr<platform::LocalHostName> registerLoopbackName(const std::string&) override {
        // Without local names, the default, the registration fails with null.
        return hasLocalNames ? std::make_unique<Name>() : nullptr;
    }

    // Writes its whole life into `shown`, including its destruction. A finished transfer may read
    // `path 5/10 10/10 gone `.
    struct Progress : platform::FileProgress {
        explicit Progress(FakeDesktop& desktop) : desktop(desktop) {}
        ~Progress() override { desktop.note("gone"); }
        void update(std::int64_t done, std::int64_t total) override {
            desktop.note(std::to_string(done) + "/" + std::to_string(total));
        }
        void cancel() override { desktop.note("cancelled"); }
        FakeDesktop& desktop;
    };
    std::unique_ptr<platform::FileProgress> publish(Transfer transfer) override {
        // Kept so that a test can cancel the transfer as a user would.
        cancelTransfer = transfer.onCancel;
        note(transfer.path);
        return std::make_unique<Progress>(*this);
    }
    void note(const std::string& event) {
        const std::lock_guard lock(mutex);
        shown += event + " ";
    }
    bool hasShown(const std::string& events) {
        const std::lock_guard lock(mutex);
        // Looks at the end only, so a test names the latest events, separated by single spaces,
        // and need not know the earlier ones.
        return shown.ends_with(events + " ");
    }

    std::function<void()> beforeMount, onUnmount, cancelTransfer;
    std::string url, password, shown;
    std::atomic<bool> mounted = false, hasLocalNames = false;
    std::atomic<int> unmounts = 0;
    std::mutex mutex;
};

class DriveRig : public testing::Test {
protected:
    // The status of a connection that was closed without a reply.
    static constexpr int noReply = 0;

    struct Response {
        int status = noReply;
        std::string head, body;
    };

    DriveRig() {
        // The callbacks have to be in place before start(), which waits for a status and may
        // already need the file client.
        server.onStatus = [this](const auto& problem) { statuses.push_back(problem); };
        server.onProgress = [this](const auto& report) { progress = report; };
        rpc.send = [this](const USBFileRequest& request) {
            // Uploads need not wait for the governor here.
            if (request.data) queue->skip(300ms);
            requests.push_back(request);
            USBFileResponse response = served.execute(request);
            // The answer is delivered within send() itself, before it returns. A withheld answer
            // still returns true, so to the server the request was sent and the client is merely
            // silent.
            if (!tamper || tamper(request, response)) rpc.receive(response);
            return true;
        };
        start();
    }

    void start() {
        // Statuses from an earlier start would end the wait below at once, with the old address
        // and password still in place.
        statuses.clear();
        server.start(share);
        // ASSERT_TRUE needs a function that returns void, so it could not stand in the
        // constructor. On failure it leaves only this function.
        ASSERT_TRUE(runUntil([&] { return !statuses.empty(); }));
        url = Url::parse(desktop->url).value();
        password = desktop->password;
    }

    bool runUntil(const std::function<bool()>& condition) { return test::runUntil(*queue, condition); }

    // `headers` are whole lines.
    std::string head(const std::string& method, const std::string& path, const std::string& headers = {}) const {
        return method + " " + url.path + path + " HTTP/1.1\r\nAuthorization: Basic " +
               base64(asBytes("wendrel:" + password)) + "\r\n" + headers + "\r\n";
    }
    std::string put(const std::string& path, const std::string& body, const std::string& headers = {}) const {
        // The length counts bytes, not characters. A body of `abc` gives `Content-Length: 3`, the
        // empty line and then the body.
        return head("PUT", path, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    }

    // Connects and sends as much as the server will take. A full buffer, EAGAIN, turns the queue
    // so that the server can read on. Any other error ends the sending, and `unsentBytes` tells
    // how much of an upload the server did not take.
    FileDescriptor open(std::string_view bytes) {
        FileDescriptor socket = connectTcp(SocketAddress::loopback(*url.port));
        EXPECT_TRUE(runUntil([&] {
            ssize_t count = 0;
            // Without MSG_NOSIGNAL, a server that closes early would end the whole test process
            // with SIGPIPE.
            while (!bytes.empty() && (count = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)) > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(count));
            }
            return bytes.empty() || errno != EAGAIN;
        }));
        unsentBytes = bytes.size();
        return socket;
    }

    // Reads until the server closes or the connection breaks, so a request on a connection that
    // stays open fails the expectation here.
    Response finish(const FileDescriptor& socket) {
        std::string text, piece(65'536, '\0');
        EXPECT_TRUE(runUntil([&] {
            ssize_t count = 0;
            while ((count = ::recv(socket.get(), piece.data(), piece.size(), 0)) > 0) text.append(piece, 0, count);
            return count == 0 || errno != EAGAIN;
        }));
        const std::size_t end = text.find("\r\n\r\n");
        if (end == text.npos) return {};
        // `HTTP/1.1 ` is nine characters long, so the status is the three after it. The head keeps
        // the line break of its last header, which lets a test search for whole lines.
        return {std::stoi(text.substr(9, 3)), text.substr(0, end + 2), text.substr(end + 4)};
    }

    Response exchange(const std::string& request) { return finish(open(request)); }
    int status(const std::string& request) { return exchange(request).status; }

    std::ptrdiff_t sent(FileOperation operation) const {
        return std::ranges::count(requests, operation, &USBFileRequest::operation);
    }
    // The top level only, and in no particular order, since directory iteration promises none.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
            names.push_back(item.path().filename());
        }
        return names;
    }

    const std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    const std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    const test::TemporaryFolder folder;
    // The name holds letters outside ASCII and characters with a meaning in a URL, so addresses
    // work only if it is escaped.
    USBShareInfo share = test::shareOffer("문서/ #1?");
    test::ServedFolder served{folder.path(), share.id};

    // May change the client's answer, and returns false to withhold it.
    std::function<bool(const USBFileRequest&, USBFileResponse&)> tamper;
    std::vector<USBFileRequest> requests;
    std::vector<std::optional<std::string>> statuses;
    std::optional<USBTransferProgress> progress;
    Url url;
    std::string password;
    std::size_t unsentBytes = 0;

    USBFileRPC rpc{queue};
    // Declared after all that its callbacks and those of `rpc` use, so these two are destroyed
    // first. One fake desktop plays all three platform parts.
    USBWebDAV server{queue, rpc, {desktop, desktop, desktop}};
};

}  // namespace wendrel::drive
