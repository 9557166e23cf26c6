// The real program with one registered device, for tests that use it as a client would.
#pragma once

#include <csignal>

#include <gmock/gmock.h>

#include "audio/audio_stream_decoder.h"
#include "support/host/host_process.h"
#include "support/input_encoding/input_encoding.h"
#include "support/painter/painter.h"
#include "support/session/session_client.h"
#include "support/session/viewer.h"
#include "support/sound.h"

namespace wendrel::test {

class RunningHost : public testing::Test {
protected:
    void TearDown() override { stop(); }

    void start() {
        stop();
        host.emplace();
        // Or its window would take the focus from one that the test has opened meanwhile.
        EXPECT_TRUE(waitUntil([] {
            return runCommand({"xdotool", "getactivewindow", "getwindowname"}).output == "Wendrel Host\n";
        }));
    }

    void stop() {
        if (!host) return;
        EXPECT_EQ(host->quit(), 0);
        host.reset();
    }

    // As a crash would.
    void killHost() {
        host->process().signal(SIGKILL);
        host.reset();
    }

    // Its pictures go to a new `viewer`, so the session before must be over.
    std::unique_ptr<SessionClient> connect(SessionOptions options = {}) {
        options.onFrame = viewer.emplace().input();
        auto client = std::make_unique<SessionClient>(*loop, HostProcess::endpoint, device, std::move(options));
        client->startMedia();
        EXPECT_TRUE(waitUntil([&] { return viewer->picture() != nullptr; }, 3 * patience));
        return client;
    }

    // The painter is answering key presses at the top left of the shared display.
    void expectKeyToChangePicture(SessionClient& client, Painter& painter) {
        // The host's window opens a moment after it listens, and may have taken the focus since.
        painter.answerKeyPresses();
        const std::size_t presses = painter.keyPressTimes().size();
        // As text, a key goes down and up at once, and so cannot repeat on a slow link.
        client.send(textInput("a"));
        EXPECT_TRUE(waitUntil([&] { return viewer->shows(0.01, 0.01, Painter::keyMarkColor(presses + 1)); }));
    }

    // The pitch of what the client hears by that road.
    static double listen(SessionClient& client, std::vector<Bytes> SessionClient::Audio::*road) {
        audio::AudioStreamDecoder decoder;
        Samples heard;
        EXPECT_TRUE(waitUntil([&] {
            const SessionClient::Audio packets = client.takeAudio();
            for (const Bytes& packet : packets.*road) {
                if (const auto buffer = decoder.decode(packet)) {
                    std::ranges::copy(firstChannel(buffer->samples, buffer->channels), std::back_inserter(heard));
                }
            }
            return audibleTime(heard) > 0.5s;
        }));
        return pitch(heard);
    }

    const std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    const identity::DeviceCredential device = plantDevice();
    std::optional<HostProcess> host;
    std::optional<Viewer> viewer;
};

}  // namespace wendrel::test
