#include "platform/linux/linux_network.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/error.h"
#include "base/files.h"
#include "base/socket.h"

namespace wendrel::platform {
namespace {

std::string attribute(const Path& device, const char* name) {
    try {
        return readFile(device / name).value_or("");
    } catch (const Error&) {
        return {};
    }
}

InterfaceKind classify(const ifaddrs& entry) {
    if (entry.ifa_flags & IFF_LOOPBACK) return InterfaceKind::loopback;
    const std::string_view label = entry.ifa_name;
    const Path device = Path("/sys/class/net") / label.substr(0, label.find(':'));
    const std::string description = attribute(device, "uevent");
    const auto isType = [&](const std::string& type) {
        return description.find("DEVTYPE=" + type) != std::string::npos;
    };

    if (isType("wwan")) return InterfaceKind::cellular;
    if (isType("wlan")) return InterfaceKind::wiFi;
    if (isType("wireguard") || !attribute(device, "tun_flags").empty()) return InterfaceKind::vpn;
    // Most bridges lead only to containers and virtual machines.
    if (isType("bridge")) return InterfaceKind::other;
    return entry.ifa_flags & IFF_BROADCAST ? InterfaceKind::ethernet : InterfaceKind::other;
}

// Waits for the daemon when there is none, and registers again when it restarts. Everything but construction
// and destruction happens on Avahi's thread.
class Advertisement {
public:
    explicit Advertisement(AdvertisedService service) : service_(std::move(service)) {
        if (poll_ == nullptr) return;
        connect();
        avahi_threaded_poll_start(poll_);
    }
    Advertisement(const Advertisement&) = delete;
    Advertisement& operator=(const Advertisement&) = delete;
    ~Advertisement() {
        if (poll_ == nullptr) return;
        avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
    }

private:
    void connect() {
        const auto changed = [](AvahiClient* client, AvahiClientState state, void* self) {
            static_cast<Advertisement*>(self)->clientChanged(client, state);
        };
        group_ = nullptr;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, changed, this, nullptr);
    }

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        if (state == AVAHI_CLIENT_S_RUNNING) {
            publish(client);
        } else if (state == AVAHI_CLIENT_FAILURE && client == client_ &&
                   avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            avahi_client_free(std::exchange(client_, nullptr));
            connect();
        }
    }

    void publish(AvahiClient* client) {
        const auto changed = [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
            if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
            static_cast<Advertisement*>(self)->takeAnotherName();
            static_cast<Advertisement*>(self)->publish(avahi_entry_group_get_client(group));
        };
        if (group_ == nullptr) group_ = avahi_entry_group_new(client, changed, this);
        if (group_ == nullptr) return;
        avahi_entry_group_reset(group_);

        int result = addService();
        for (int tries = 0; result == AVAHI_ERR_COLLISION && tries < 16; ++tries) {
            takeAnotherName();
            result = addService();
        }
        if (result == AVAHI_OK) avahi_entry_group_commit(group_);
    }

    int addService() {
        AvahiStringList* text = nullptr;
        for (const auto& [key, value] : service_.text)
            text = avahi_string_list_add_pair(text, key.c_str(), value.c_str());
        const int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, service_.name.c_str(),
            service_.type.c_str(), service_.domain.c_str(), nullptr, service_.port, text);
        avahi_string_list_free(text);
        return result;
    }

    void takeAnotherName() {
        if (char* name = avahi_alternative_service_name(service_.name.c_str())) {
            service_.name = name;
            avahi_free(name);
        }
    }

    AdvertisedService service_;
    AvahiThreadedPoll* poll_ = avahi_threaded_poll_new();
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

class LinuxNetwork final : public Network {
public:
    std::vector<InterfaceAddress> addresses() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return {};
        std::vector<InterfaceAddress> addresses;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            if (!(entry->ifa_flags & IFF_UP)) continue;
            addresses.push_back({entry->ifa_name, classify(*entry),
                                 SocketAddress(entry->ifa_addr, sizeof(sockaddr_in)).host(),
                                 (entry->ifa_flags & IFF_RUNNING) != 0});
        }
        ::freeifaddrs(list);
        return addresses;
    }

    Handle advertise(const AdvertisedService& service) override {
        return Handle([advertisement = std::make_unique<Advertisement>(service)]() mutable { advertisement.reset(); });
    }
};

}  // namespace

std::unique_ptr<Network> makeLinuxNetwork() {
    return std::make_unique<LinuxNetwork>();
}

}  // namespace wendrel::platform
