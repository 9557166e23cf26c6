#include "support/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/waiting.h"

namespace wendrel::test {
namespace {

constexpr float audibleLevel = 0.01f;
// Longer than a tone takes to cross zero.
constexpr std::size_t blockFrames = soundRate / 1000;

std::vector<bool> audibleMilliseconds(std::span<const float> samples) {
    std::vector<bool> blocks;
    for (; samples.size() >= blockFrames; samples = samples.subspan(blockFrames)) {
        blocks.push_back(
            std::ranges::any_of(samples.first(blockFrames), [](float s) { return std::abs(s) > audibleLevel; }));
    }
    return blocks;
}

std::vector<std::string> pacat(const char* mode, const std::string& device = {}) {
    std::vector<std::string> arguments = {
        "pacat", mode, "--raw", "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=50"};
    if (!device.empty()) arguments.push_back("--device=" + device);
    return arguments;
}

std::string asInput(const Samples& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

}  // namespace

Samples tone(double hertz, Seconds duration, int channels) {
    Samples samples;
    for (long frame = 0; frame < std::lround(duration.count() * soundRate); ++frame) {
        samples.insert(samples.end(), channels, 0.5f * std::sin(2 * std::numbers::pi * hertz * frame / soundRate));
    }
    return samples;
}

Samples firstChannel(std::span<const float> interleaved, int channels) {
    Samples samples;
    for (std::size_t i = 0; i < interleaved.size(); i += channels) samples.push_back(interleaved[i]);
    return samples;
}

Samples samplesOf(ByteView floats) {
    Samples samples(floats.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), floats.data(), samples.size() * sizeof(float));
    return samples;
}

double pitch(std::span<const float> samples) {
    std::vector<double> periods;
    std::optional<double> lastRise;
    bool wasLow = false;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < -audibleLevel) wasLow = true;
        if (!wasLow || samples[i] <= 0) continue;
        const double rise = i - double{samples[i]} / (samples[i] - samples[i - 1]);
        if (lastRise) periods.push_back(rise - *lastRise);
        lastRise = rise;
        wasLow = false;
    }
    if (periods.empty()) return 0;
    std::ranges::sort(periods);
    return soundRate / periods[periods.size() / 2];
}

Seconds audibleTime(std::span<const float> samples) {
    const std::vector<bool> blocks = audibleMilliseconds(samples);
    return 1ms * std::count(blocks.begin(), blocks.end(), true);
}

Seconds gapTime(std::span<const float> samples) {
    const std::vector<bool> blocks = audibleMilliseconds(samples);
    const auto first = std::find(blocks.begin(), blocks.end(), true);
    const auto end = std::find(blocks.rbegin(), blocks.rend(), true).base();
    return first < end ? 1ms * std::count(first, end, false) : 0ms;
}

TonePlayer::TonePlayer(double hertz) : player_(pacat("--playback"), asInput(tone(hertz, 60s))) {}

Recorder::Recorder(const std::string& source) : recorder_(pacat("--record", source)) {}

Seconds Recorder::recordedTime() const {
    return Seconds(static_cast<double>(samples().size()) / soundRate);
}

std::string pactl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pactl");
    std::string output = runCommand(std::move(arguments)).output;
    if (output.ends_with('\n')) output.pop_back();
    return output;
}

bool virtualDevicesExist() {
    const std::string sources = pactl({"list", "short", "sources"});
    return sources.find("\tapp.wendrel.audio.output.monitor\t") != std::string::npos &&
           sources.find("\tapp.wendrel.microphone.input\t") != std::string::npos;
}

AudioServerProcess::AudioServerProcess() : BackgroundCommand({builtProgram("wendrel-audio-server")}) {
    if (!waitUntil(virtualDevicesExist)) throw std::runtime_error("The virtual audio devices never appeared.");
}

}  // namespace wendrel::test
