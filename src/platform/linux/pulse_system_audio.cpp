#include "platform/linux/pulse_system_audio.h"

#include <cstring>
#include <utility>

#include "base/queue.h"
#include "platform/linux/pulse_connection.h"

namespace wendrel::platform {
namespace {

constexpr pa_usec_t fragmentLength = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t longestBacklog = 200 * PA_USEC_PER_MSEC;
constexpr Seconds retryInterval = 1s;

// Whatever happens on the server, the answer is `follow`: be connected, and record the default sink.
class MonitorRecording {
public:
    MonitorRecording(int sampleRate, int channels, std::function<void(AudioBuffer)> deliver)
        : format_{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate), static_cast<std::uint8_t>(channels)},
          deliver_(std::move(deliver)) {
        connection_.onLost = [this] { followSoon(); };
        followSoon();
    }

    ~MonitorRecording() {
        queue_->perform([this] {
            const std::lock_guard lock(connection_);
            ended_ = true;
            retry_.reset();
            closeStream();
        });
    }

private:
    void followSoon() {
        if (!ended_) queue_->post([this] { follow(); });
    }

    void follow() {
        const std::lock_guard lock(connection_);
        if (ended_) return;
        retry_ = connect() && recordDefaultSink() ? Timer() : queue_->after(retryInterval, [this] { follow(); });
    }

    bool connect() {
        if (connection_.connected()) return true;
        closeStream();
        if (!connection_.connect()) return false;
        const auto serverChanged = [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<MonitorRecording*>(self)->followSoon();
        };
        pa_context_set_subscribe_callback(connection_.context(), serverChanged, this);
        return connection_.await(
            pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    }

    std::string defaultMonitor() {
        std::string monitor;
        const auto note = [](pa_context*, const pa_sink_info* sink, int, void* name) {
            if (sink && sink->monitor_source_name) *static_cast<std::string*>(name) = sink->monitor_source_name;
        };
        connection_.await(pa_context_get_sink_info_by_name(connection_.context(), "@DEFAULT_SINK@", note, &monitor));
        return monitor;
    }

    bool recordDefaultSink() {
        const std::string monitor = defaultMonitor();
        if (isRecording() && monitor == monitor_) return true;
        closeStream();
        monitor_ = monitor;
        return !monitor.empty() && openStream();
    }

    bool isRecording() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

    bool openStream() {
        stream_ = pa_stream_new(connection_.context(), "System audio", &format_, nullptr);
        if (!stream_) return false;
        const auto readable = [](pa_stream*, std::size_t, void* self) { static_cast<MonitorRecording*>(self)->read(); };
        const auto stateChanged = [](pa_stream*, void* self) { static_cast<MonitorRecording*>(self)->noteState(); };
        pa_stream_set_read_callback(stream_, readable, this);
        pa_stream_set_state_callback(stream_, stateChanged, this);

        const pa_buffer_attr buffer{.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(longestBacklog, &format_)),
                                    .fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentLength, &format_))};
        // When the sink goes away, the server would otherwise move us to any source, a microphone included.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, monitor_.c_str(), &buffer, flags) != 0) return false;
        connection_.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        return isRecording();
    }

    void noteState() {
        connection_.wake();
        if (std::exchange(wasRecording_, isRecording()) && !isRecording()) followSoon();
    }

    void closeStream() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(std::exchange(stream_, nullptr));
        wasRecording_ = false;
    }

    void read() {
        const void* data = nullptr;
        std::size_t size = 0;
        while (pa_stream_peek(stream_, &data, &size) == 0 && size > 0) {
            AudioBuffer buffer{static_cast<double>(format_.rate), format_.channels,
                               std::vector<float>(size / sizeof(float))};
            // A hole in the recording has a size but no data, and stays silent.
            if (data) std::memcpy(buffer.samples.data(), data, buffer.samples.size() * sizeof(float));
            pa_stream_drop(stream_);
            deliver_(std::move(buffer));
        }
    }

    const pa_sample_spec format_;
    const std::function<void(AudioBuffer)> deliver_;
    // Guarded by the connection's lock.
    pa_stream* stream_ = nullptr;
    std::string monitor_;
    bool wasRecording_ = false;
    bool ended_ = false;
    Timer retry_;

    PulseConnection connection_{"Wendrel Host"};
    QueuePtr queue_ = makeThreadQueue("app.wendrel.system-audio");
};

class PulseSystemAudioSource final : public SystemAudioSource {
public:
    Handle stream(int sampleRate, int channels, std::function<void(AudioBuffer)> deliver) override {
        return Handle([recording = std::make_unique<MonitorRecording>(sampleRate, channels, std::move(deliver))] {});
    }
};

}  // namespace

std::unique_ptr<SystemAudioSource> makePulseSystemAudioSource() {
    return std::make_unique<PulseSystemAudioSource>();
}

}  // namespace wendrel::platform
