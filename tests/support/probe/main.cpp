// wendrel-probe: the test client as a command. It is not installed.
#include <csignal>
#include <iostream>

#include <fmt/format.h>
#include <png.h>

#include "base/text.h"
#include "support/host/host_process.h"
#include "support/painter/painter.h"
#include "support/session/session_client.h"
#include "support/session/viewer.h"

namespace wendrel::test {
namespace {

constexpr const char* usage = R"(usage:
  wendrel-probe register ADDRESS >DEVICE       reads the code and then the password from standard input
  wendrel-probe preview ADDRESS <DEVICE        prints what the host says of itself
  wendrel-probe session ADDRESS PNG <DEVICE    watches for a few seconds and saves the last picture
  wendrel-probe demo PNG                       the same with a host of its own; needs scripts/desktop
DEVICE holds the device's secret. WENDREL_PROBE_CODEC=hevc asks for HEVC in place of AV1.
)";
// Counted from the first picture, not from connecting. Both rates that `runSession` prints are
// divided by it.
constexpr Seconds sessionLength = 4s;

// Takes one line of JSON, the form in which `runRegister` prints a credential, so the saved output
// of `register` can be fed back in.
identity::DeviceCredential readDevice() {
    std::string line;
    std::getline(std::cin, line);
    return requireJson<identity::DeviceCredential>(line);
}

// Packs the picture from the top row down as three bytes a pixel, without padding between rows.
void savePicture(const Picture& picture, const std::string& path) {
    Bytes pixels;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgb colour = picture.at(x, y);
            for (int level : {colour.red, colour.green, colour.blue})
                pixels.push_back(static_cast<std::uint8_t>(level));
        }
    }
    png_image image{.version = PNG_IMAGE_VERSION,
                    .width = static_cast<png_uint_32>(picture.width),
                    .height = static_cast<png_uint_32>(picture.height),
                    .format = PNG_FORMAT_RGB};
    // The second 0 is the row stride, which libpng then works out from width and format: 1920
    // pixels make rows of 5760 bytes. A result of 0 means failure, with the reason in
    // `image.message`.
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error(path + ": " + image.message);
    }
}

void runRegister(EventLoop& loop, const wire::RemoteEndpoint& host) {
    std::string code, password;
    // The inner call returns the stream, so the first line becomes the code and the second the
    // password.
    std::getline(std::getline(std::cin, code), password);
    fmt::print("{}\n",
               encodeJson(registerDevice(loop, host, code, password, {.name = "wendrel-probe", .model = "Mac"})));
}

void runPreview(EventLoop& loop, const wire::RemoteEndpoint& host) {
    const identity::DeviceCredential device = readDevice();
    ControlClient client(loop, host, deviceKey(device));
    client.authenticate(device);
    client.wire()->sendJSON(wire::PacketKind::hello, helloFor(wire::HelloMode::preview));
    fmt::print("{}\n", encodeJson(client.expectPreview().info));
}

void runSession(EventLoop& loop, const wire::RemoteEndpoint& host, const identity::DeviceCredential& device,
                const std::string& path) {
    // An unset variable or a name that matches no codec gives AV1, without a message.
    const auto codec =
        caseNamed<wire::VideoCodec>(environmentValue("WENDREL_PROBE_CODEC")).value_or(wire::VideoCodec::av1);
    // Declared before the client that feeds it, and so destroyed after it.
    Viewer viewer;
    // Taken before the client is made, so that the time to the first picture includes setting up
    // the session.
    const Uptime began = loop.now();
    SessionClient client(loop, host, device, {.hello = sessionHello(codec), .onFrame = viewer.input()});
    client.startMedia();
    if (!runUntil(loop, [&] { return viewer.picture() != nullptr; })) throw std::runtime_error("No picture arrived.");
    const Seconds firstPicture = loop.now() - began;

    // The difference of two counts leaves out what came before the first picture. With 2,000,000
    // bytes more after 4 s, the rate is 16 Mbit / 4 s = 4 Mbit/s. Losses and refused frames are
    // totals for the whole session instead.
    const Viewer::Counts before = viewer.counts();
    runFor(loop, sessionLength);
    const Viewer::Counts after = viewer.counts();
    fmt::print("Host:          {}, {}×{}, {}\n", client.info().name, client.info().pixelWidth,
               client.info().pixelHeight, caseName(codec));
    fmt::print("First picture: after {:.0f} ms\n", milliseconds(firstPicture));
    fmt::print("Video:         {:.1f} frames a second, {:.2f} Mbit/s, {} lost, {} not decodable\n",
               (after.decoded - before.decoded) / sessionLength.count(),
               static_cast<double>(after.bytes - before.bytes) * 8e-6 / sessionLength.count(),
               client.videoStatistics().losses, after.refused);
    savePicture(*viewer.picture(), path);
    fmt::print("Last picture:  {}\n", path);
}

void runDemo(EventLoop& loop, const std::string& path) {
    const identity::DeviceCredential device = plantDevice();
    HostProcess host;
    Painter painter({0, 0, 1920, 360});
    painter.paintColorBars();
    // Across the bars for three seconds, and then at rest, so that the last picture shows what a client sees of a
    // still screen.
    constexpr int movingFrames = 180;
    // At 60 frames a second the box moves 6 pixels a frame and rests at 180 * 6 = 1080, so the
    // wrap at 1800 is not reached. Later calls paint nothing. The handle must live until the
    // session is over, since dropping it ends the animation.
    const Handle moving = painter.animate(60, [&](int frame) {
        if (frame <= movingFrames) painter.paintBox(frame * 6 % 1800, 120);
    });
    runSession(loop, HostProcess::endpoint, device, path);
    // Checked last, so the picture is already saved when a bad exit makes the command fail.
    if (host.quit() != 0) throw std::runtime_error("The host did not end in order.");
}

bool run(const std::vector<std::string>& words) {
    const auto loop = std::make_shared<EventLoop>();
    // The count excludes the command itself and must match exactly: `session` needs three words in
    // all. The size is compared first, so an empty list is never indexed.
    const auto is = [&](const char* command, std::size_t count) {
        return words.size() == count + 1 && words[0] == command;
    };
    if (is("register", 1)) {
        runRegister(*loop, {words[1]});
    } else if (is("preview", 1)) {
        runPreview(*loop, {words[1]});
    } else if (is("session", 2)) {
        // The device is read from standard input before `runSession` begins, so waiting for it
        // does not count towards the first picture.
        runSession(*loop, {words[1]}, readDevice(), words[2]);
    } else if (is("demo", 1)) {
        runDemo(*loop, words[1]);
    } else {
        return false;
    }
    return true;
}

}  // namespace
}  // namespace wendrel::test

// Exits with 0 when the command ran, 2 when the words fit no command, and 1 when an exception
// ended it.
int main(int argc, char** argv) try {
    // Writing to a closed connection then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (wendrel::test::run({argv + 1, argv + argc})) return 0;
    std::cerr << wendrel::test::usage;
    return 2;
} catch (const std::exception& error) {
    std::cerr << "wendrel-probe: " << error.what() << '\n';
    return 1;
}
