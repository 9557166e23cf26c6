#pragma once

#include <memory>

#include "platform/network.h"

namespace wendrel::platform {

// Addresses from the kernel; advertisement through Avahi.
std::unique_ptr<Network> makeLinuxNetwork();

}  // namespace wendrel::platform
