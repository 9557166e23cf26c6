#pragma once

#include <string>
#include <string_view>

namespace wendrel::wire::Pairing {

// A code as it is compared: its hexadecimal digits in upper case, without whatever a person typed between them.
std::string normalize(std::string_view code);

}  // namespace wendrel::wire::Pairing
