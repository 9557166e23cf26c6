#pragma once

#include <memory>

#include "platform/machine.h"

namespace wendrel::platform {

std::unique_ptr<Machine> makeLinuxMachine();

}  // namespace wendrel::platform
