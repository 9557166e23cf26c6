// The yardstick: libaom alone on pictures of scrolling text, with the settings that the host gives it.
#pragma once

#include "base/bytes.h"
#include "support/painter/painter.h"

namespace wendrel::bench {

inline constexpr int width = 1'920;
inline constexpr int height = 1'080;
inline constexpr int fps = 60;
inline constexpr int bitrate = 20'000'000;
inline constexpr int pixelsPerScroll = 12;
inline constexpr int warmUpFrames = 60;
inline constexpr int measuredFrames = 180;

inline void require(bool condition, const char* complaint) {
    if (!condition) throw std::runtime_error(complaint);
}

// Of one process, or of this one.
Seconds cpuTime(pid_t process = 0);
Seconds serverCPUTime();

// Measures from its construction. The X server's time counts too, since it copies the pixels for us.
class Meter {
public:
    double framesPerSecond(std::size_t frames) const { return frames / (systemUptime() - start_).count(); }
    Seconds cpu() const { return cpuTime() + serverCPUTime() - cpuAtStart_; }
    Seconds elapsed() const { return systemUptime() - start_; }

private:
    Seconds cpuAtStart_ = cpuTime() + serverCPUTime();
    Uptime start_ = systemUptime();
};

struct Pace {
    double framesPerSecond;
    double cpuMSPerFrame;
};

// One turn of the text, exactly as the screen stream delivers it.
std::vector<Bytes> recordPictures(test::Painter& painter);
// As fast as it goes.
Pace runBareEncoder(std::vector<Bytes>& pictures);

}  // namespace wendrel::bench
