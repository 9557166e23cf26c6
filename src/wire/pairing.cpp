#include "wire/pairing.h"

#include "base/text.h"

namespace wendrel::wire {

std::string Pairing::normalize(std::string_view code) {
    std::string digits = upperAscii(code);
    std::erase_if(digits,
                  [](char digit) { return !(digit >= '0' && digit <= '9') && !(digit >= 'A' && digit <= 'F'); });
    return digits;
}

}  // namespace wendrel::wire
