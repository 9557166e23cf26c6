#pragma once

#include "platform/network.h"

namespace wendrel::test {

// Has the addresses that it is told, and advertises nothing.
struct FixedNetwork final : platform::Network {
    std::vector<platform::InterfaceAddress> list;

    std::vector<platform::InterfaceAddress> addresses() const override { return list; }
    Handle advertise(const platform::AdvertisedService&) override { return {}; }
};

}  // namespace wendrel::test
