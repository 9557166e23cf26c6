// What is read on this computer: stored files, the privacy guard's lines, the audio server's messages and monitors.
#include <fstream>

#include <gtest/gtest.h>

#include "account/account_configuration.h"
#include "admission/device_authority.h"
#include "audio/route_lease.h"
#include "base/text.h"
#include "hostile/parsers.h"
#include "platform/bundle.h"
#include "platform/linux/audio_server/property_messages.h"
#include "platform/linux/monitor_identity.h"
#include "privacy/guard_protocol.h"
#include "support/temporary_folder.h"
#include "wire/display.h"

namespace wendrel::test {
namespace {

// A reader of a file with that name.
std::function<Parser::Reader()> stored(const char* name, bool (*read)(const Path&)) {
    // The outer call makes a folder for each new reader, and the shared pointer keeps it for as
    // long as a copy of that reader lives. Opening the file empties it, so nothing of the previous
    // message remains, and the temporary stream closes at the end of its statement, before read
    // opens the file.
    return [=] {
        return [=, folder = std::make_shared<TemporaryFolder>()](ByteView contents) {
            std::ofstream(*folder / name, std::ios::binary) << asText(contents);
            return read(*folder / name);
        };
    };
}

constexpr std::string_view registry = R"json([{"id":"11111111-2222-4333-8444-555555555555","name":"Tablet",
    "clientID":"21111111-2222-4333-8444-555555555555","model":"Mac (2)","registeredAt":700000000.5,"lastConnected":8}])json";

// Loading refuses by throwing Error. After a load that succeeds, each listed device must also be
// found by its id, even if the spoiled file repeats an id or changes one.
bool readRegistry(const Path& file) {
    return passes<Error>([&] {
        admission::DeviceAuthority authority(file, admission::InMemoryDeviceSecrets::keys());
        authority.loadSecrets();
        for (const admission::TrustedDevice& device : authority.devices()) EXPECT_TRUE(authority.find(device.id));
    });
}

constexpr std::string_view settings = R"({"wendrel.fps":60,"wendrel.launchHidden":1,"lease":{"owner":"a","device":"b"},
    "wendrel.display.a.2732x2048.retina2":{"width":1366,"height":1024,"pixelsWide":2732,"pixelsHigh":2048,"refreshRate":60}})";

// Only wendrel.fps decides whether the file counts as accepted. The flag, the lease and the
// display modes are read for their side of the damage, and a remembered mode that comes out must
// be valid.
bool readDefaults(const Path& file) {
    platform::UserDefaults defaults(file);
    defaults.flag("wendrel.launchHidden");
    audio::RouteLease(defaults, "lease").isOwnedBy("a");
    for (const wire::RememberedMode& remembered : wire::RememberedDisplayStore::modes(defaults, "a")) {
        EXPECT_TRUE(remembered.mode.valid());
    }
    return defaults.get<int>("wendrel.fps").has_value();
}

// Bundle is given the folder and finds the file in it by itself, so the name passed to stored has
// to be the one it looks for.
bool readBundle(const Path& file) {
    const platform::Bundle bundle(file.parent_path());
    account::AccountConfiguration::read(bundle, platform::ServiceAddresses::configured());
    return bundle.info("CFBundleVersion").has_value();
}

std::vector<Bytes> guardLines() {
    const privacy::DisplayOutputSnapshot snapshot{{{0, 0.5, 1}, {0, 0.5, 1}, {0, 0.25, 1}}, 66, "66:1:2:3"};
    return texts({privacy::DisplayPrivacyReply{"ready", {{snapshot}}}.line(), "{\"state\":\"active\"}\n"});
}

// The pipe and the line reader last for the whole conversation, so what one message leaves behind
// in them meets the next one.
struct GuardReader {
    bool read(ByteView bytes) {
        // No more than a pipe is sure to hold.
        constexpr std::size_t largestWrite = 4'096;
        // With nothing written, the read below would face an empty pipe whose write end is still
        // open, and so no end of the stream either.
        if (bytes.empty()) return false;
        // The same thread writes and then reads, so a write larger than the pipe holds would wait
        // for a reader that never comes. A message of 5'000 bytes is cut to 4'096.
        writeAll(pipe.writeEnd.get(), bytes.first(std::min(bytes.size(), largestWrite)));
        lines.readFrom(pipe.readEnd.get());
        bool understood = false;
        while (const auto line = lines.takeLine()) {
            const auto reply = privacy::DisplayPrivacyReply::parse(*line);
            // The last complete line decides the result: a broken line followed by a good one
            // counts as understood.
            understood = reply.has_value();
            if (reply && reply->snapshots &&
                std::ranges::all_of(*reply->snapshots, &privacy::DisplayOutputSnapshot::valid)) {
                // A reply whose snapshots are all valid must survive being written and parsed
                // again. Replies with an invalid snapshot are not held to that.
                EXPECT_TRUE(privacy::DisplayPrivacyReply::parse(reply->line()));
            }
        }
        return understood;
    }

    Pipe pipe = makePipe();
    privacy::LineReader lines{privacy::LineReader::replyLimit};
};

// One request for each kind of value: a flag, a number, raw bytes and a path.
std::vector<Bytes> propertyRequests() {
    std::vector<Bytes> requests;
    for (const platform::AudioValue& value : std::vector<platform::AudioValue>{true, 7, Bytes(8, 1), Path("/a")}) {
        requests.push_back(platform::PropertyRequest{"device", platform::AudioSelector{1}, value}.encode());
    }
    return requests;
}

// The same bytes also go through the reply decoder, whose result is dropped; only the request
// decides acceptance.
bool readProperty(ByteView message) {
    platform::PropertyReply::decode(message);
    return platform::PropertyRequest::decode(message).has_value();
}

// Builds a 128-byte EDID block. The first 16 bytes are padded with zeros to offset 72, where 5
// bytes of prefix and 13 of name make an 18-byte descriptor that ends at 90. The name must keep
// its 13 bytes, line feed and spaces included.
Bytes monitorBlock() {
    Bytes block = fromHex("00ffffffffffff0010ac010203040506").value();
    block.resize(72);
    append(block, fromHex("000000fc00").value());
    append(block, "Monitor\n     ");
    block.resize(128);
    return block;
}

bool readMonitor(ByteView block) {
    const auto identity = platform::MonitorIdentity::fromEdid(block);
    // The name ends up in JSON.
    EXPECT_TRUE(!identity || isValidUtf8(identity->name));
    return identity.has_value();
}

}  // namespace

std::vector<Parser> localParsers() {
    return {
        {"registry", texts({registry}), stored("registered.json", readRegistry)},
        {"defaults", texts({settings}), stored("defaults.json", readDefaults)},
        {"bundle", texts({R"({"CFBundleVersion":"1","WendrelHostWebSignIn":"YES","other":[1]})"}),
         stored("Info.json", readBundle)},
        {"guardLines", guardLines(), stateful<GuardReader>},
        {"audioProperties", propertyRequests(), stateless(readProperty)},
        {"monitor", {monitorBlock()}, stateless(readMonitor)},
    };
}

}  // namespace wendrel::test
