// Time as floating-point seconds, so that "never" can be minus infinity.
#pragma once

#include <chrono>
#include <limits>

namespace wendrel {

using namespace std::chrono_literals;

using Seconds = std::chrono::duration<double>;
using Uptime = std::chrono::time_point<std::chrono::steady_clock, Seconds>;
using Date = std::chrono::time_point<std::chrono::system_clock, Seconds>;

inline constexpr Uptime never{Seconds{-std::numeric_limits<double>::infinity()}};

// Dates in JSON count from 2001-01-01 UTC.
inline constexpr Date referenceDate{Seconds{978'307'200}};

// Logic asks its queue for the time instead, so that tests can set the clock.
inline Uptime systemUptime() {
    return std::chrono::steady_clock::now();
}
inline Date systemDate() {
    return std::chrono::system_clock::now();
}

constexpr double milliseconds(Seconds duration) {
    return duration.count() * 1000;
}
constexpr double seconds(Uptime time) {
    return time.time_since_epoch().count();
}
constexpr double unixTime(Date date) {
    return date.time_since_epoch().count();
}

}  // namespace wendrel
