// Making tones, measuring them, and playing and recording them on the private desktop with PulseAudio's own tools.
// Samples are floats at 48 kHz.
#pragma once

#include <span>

#include "support/commands.h"

namespace wendrel::test {

using Samples = std::vector<float>;

inline constexpr int soundRate = 48'000;
inline constexpr const char* standInSpeaker = "stand_in_speaker";
inline constexpr const char* standInMicrophone = "stand_in_microphone";

// A sine at half of full scale, the same on every channel.
Samples tone(double hertz, Seconds duration, int channels = 1);
Samples firstChannel(std::span<const float> interleaved, int channels);
Samples samplesOf(ByteView floats);

// These take one channel.
// In hertz, from the typical period, so that gaps do not disturb it. 0 for silence.
double pitch(std::span<const float> samples);
// How much of it is not silence.
Seconds audibleTime(std::span<const float> samples);
// The silence between its first and its last sound.
Seconds gapTime(std::span<const float> samples);

// An application that plays a tone on the default output for a minute, or until this goes away.
class TonePlayer {
public:
    explicit TonePlayer(double hertz);

private:
    BackgroundCommand player_;
};

// An application that records one channel from a source. A sink is heard at NAME.monitor.
class Recorder {
public:
    // Without a name it follows the default input.
    explicit Recorder(const std::string& source = {});
    Samples samples() const { return samplesOf(asBytes(recorder_.output())); }
    Seconds recordedTime() const;

private:
    BackgroundCommand recorder_;
};

// What `pactl` prints, without the final newline.
std::string pactl(std::vector<std::string> arguments);
bool virtualDevicesExist();

// A running wendrel-audio-server, whose devices are there when the constructor returns.
class AudioServerProcess : public BackgroundCommand {
public:
    AudioServerProcess();
};

}  // namespace wendrel::test
