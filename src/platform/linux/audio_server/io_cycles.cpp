#include "platform/linux/audio_server/io_cycles.h"

#include <array>
#include <climits>
#include <thread>

namespace wendrel::platform {
namespace {

// 5 ms. A write this small reaches the pipe whole or not at all, so frames stay aligned.
constexpr std::size_t cycleFrames = 240;
static_assert(cycleFrames * 2 * sizeof(float) <= PIPE_BUF);

constexpr pa_usec_t mixInterval = 50 * PA_USEC_PER_MSEC;

// What nobody has read must not reach the next application that records.
void drain(int pipe) {
    std::array<std::uint8_t, PIPE_BUF> unread;
    while (read(pipe, unread.data(), unread.size()) > 0) {
    }
}

template <class Clock, class Fill>
Handle feed(const DriverDevice& device, int pipe, Clock sampleTime, Fill fill) {
    std::jthread thread([=, format = device.format](const std::stop_token& stop) {
        std::vector<float> samples(cycleFrames * format.channels);
        for (double next = 0; !stop.stop_requested();) {
            if (const double early = next - sampleTime(); early > 0) {
                std::this_thread::sleep_for(Seconds(early / format.sampleRate));
                continue;
            }
            fill(next, std::span(samples));
            // A full pipe means that the sound server has stopped reading; the cycle is then lost.
            std::ignore = write(pipe, samples.data(), samples.size() * sizeof(float));
            next += cycleFrames;
        }
        drain(pipe);
    });
    return Handle([thread = std::move(thread)]() mutable { thread = {}; });
}

void readMix(pa_stream* stream, std::size_t, void* context) {
    const auto& driver = *static_cast<const HostedDriver*>(context);
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        if (const auto* first = static_cast<const float*>(data)) {
            // The driver may work in place, and the sound server's memory is read-only.
            std::vector<float> samples(first, first + size / sizeof(float));
            driver.runCycle(driver.sampleTime(), samples);
        }
        pa_stream_drop(stream);
    }
}

}  // namespace

Handle feedPipe(const HostedDriver& driver, int pipe) {
    return feed(
        *driver.device(), pipe, [&driver] { return driver.sampleTime(); },
        [&driver](double sampleTime, std::span<float> samples) { driver.runCycle(sampleTime, samples); });
}

Handle feedSilence(const DriverDevice& device, int pipe) {
    const auto clock = [start = systemUptime(), rate = device.format.sampleRate] {
        return (systemUptime() - start).count() * rate;
    };
    return feed(device, pipe, clock, [](double, std::span<float>) {});
}

Handle deliverMix(const HostedDriver& driver, PulseConnection& connection) {
    const DriverDevice& device = *driver.device();
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(device.format.sampleRate),
                                static_cast<std::uint8_t>(device.format.channels)};
    pa_stream* stream = pa_stream_new(connection.context(), device.name.c_str(), &format, nullptr);
    if (stream == nullptr) return {};

    pa_stream_set_read_callback(stream, readMix, const_cast<HostedDriver*>(&driver));
    const pa_buffer_attr buffering{.maxlength = UINT32_MAX,
                                   .fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(mixInterval, &format))};
    pa_stream_connect_record(stream, (device.uid + ".monitor").c_str(), &buffering,
                             static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY));
    // A stream that is still being created cannot be disconnected, and would stay.
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* waiter) { static_cast<PulseConnection*>(waiter)->wake(); }, &connection);
    connection.waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });

    return Handle([stream] {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    });
}

}  // namespace wendrel::platform
