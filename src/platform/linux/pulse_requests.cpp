#include "platform/linux/pulse_requests.h"

namespace wendrel::platform::pulse {
namespace {

// Sends a request whose answer is whether it worked.
template <class Request, class... Arguments>
bool command(PulseConnection& connection, Request request, Arguments... arguments) {
    bool worked = false;
    const auto note = [](pa_context*, int success, void* flag) { *static_cast<bool*>(flag) = success != 0; };
    return connection.await(request(connection.context(), arguments..., note, &worked)) && worked;
}

// Sends a request whose answer is a list, and shows each entry to `visit`.
template <class Info, class Visit>
bool forEach(PulseConnection& connection,
             pa_operation* (*request)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
             Visit visit) {
    struct Listing {
        Visit& visit;
        bool complete = false;
    } listing{visit};
    const auto next = [](pa_context*, const Info* info, int end, void* data) {
        auto& state = *static_cast<Listing*>(data);
        if (end == 0) state.visit(*info);
        state.complete = end > 0;
    };
    return connection.await(request(connection.context(), next, &listing)) && listing.complete;
}

template <class Info>
Device describe(const Info& info, AudioDevice::Kind kind) {
    const char* formFactor = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    const bool builtIn = formFactor != nullptr && std::string_view(formFactor) == "internal";
    return {{info.name, kind, builtIn}, info.index, info.owner_module};
}

}  // namespace

std::optional<std::vector<Device>> devices(PulseConnection& connection, Side side) {
    using enum AudioDevice::Kind;
    std::vector<Device> found;
    const auto addSink = [&](const pa_sink_info& sink) { found.push_back(describe(sink, output)); };
    const auto addSource = [&](const pa_source_info& source) {
        found.push_back(describe(source, source.monitor_of_sink == PA_INVALID_INDEX ? input : loopback));
    };
    const bool listed = side == Side::sinks ? forEach(connection, pa_context_get_sink_info_list, addSink)
                                            : forEach(connection, pa_context_get_source_info_list, addSource);
    return listed ? std::optional(found) : std::nullopt;
}

std::optional<std::vector<std::uint32_t>> runningStreams(PulseConnection& connection, Side side, std::uint32_t device) {
    std::vector<std::uint32_t> found;
    const auto addPlayer = [&](const pa_sink_input_info& stream) {
        if (stream.sink == device && !stream.corked) found.push_back(stream.index);
    };
    const auto addRecorder = [&](const pa_source_output_info& stream) {
        if (stream.source == device && !stream.corked) found.push_back(stream.index);
    };
    const bool listed = side == Side::sinks ? forEach(connection, pa_context_get_sink_input_info_list, addPlayer)
                                            : forEach(connection, pa_context_get_source_output_info_list, addRecorder);
    return listed ? std::optional(found) : std::nullopt;
}

std::optional<std::string> defaultDevice(PulseConnection& connection, Side side) {
    struct Query {
        Side side;
        std::optional<std::string> name;
    } query{side};
    const auto note = [](pa_context*, const pa_server_info* server, void* data) {
        if (server == nullptr) return;
        auto& asked = *static_cast<Query*>(data);
        const char* name = asked.side == Side::sinks ? server->default_sink_name : server->default_source_name;
        asked.name = name != nullptr ? name : "";
    };
    connection.await(pa_context_get_server_info(connection.context(), note, &query));
    return query.name;
}

bool setDefaultDevice(PulseConnection& connection, Side side, const std::string& name) {
    return command(connection, side == Side::sinks ? pa_context_set_default_sink : pa_context_set_default_source,
                   name.c_str());
}

bool loadModule(PulseConnection& connection, const char* name, const std::string& arguments) {
    std::uint32_t module = PA_INVALID_INDEX;
    const auto note = [](pa_context*, std::uint32_t index, void* out) { *static_cast<std::uint32_t*>(out) = index; };
    connection.await(pa_context_load_module(connection.context(), name, arguments.c_str(), note, &module));
    return module != PA_INVALID_INDEX;
}

bool unloadModule(PulseConnection& connection, std::uint32_t module) {
    return command(connection, pa_context_unload_module, module);
}

bool subscribe(PulseConnection& connection, pa_subscription_mask_t events) {
    return command(connection, pa_context_subscribe, events);
}

}  // namespace wendrel::platform::pulse
