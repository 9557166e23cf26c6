/*
 * Turns hex literals into bytes, throwing when the digits are malformed.
 */
#pragma once

#include "base/bytes.h"

namespace wendrel {

// "00ff"_hex
inline Bytes operator""_hex(const char* digits, std::size_t count) {
    return fromHex({digits, count}).value();
}

}  // namespace wendrel
