#include "admission/registration.h"

#include "base/text.h"
#include "identity/device_authentication.h"

namespace wendrel::admission {

namespace DeviceAuthentication = identity::DeviceAuthentication;

Registration Registration::fresh(Date now) {
    constexpr std::size_t half = 12;
    return {upperAscii(hex(DeviceAuthentication::random(half))), base64Url(DeviceAuthentication::random(half)),
            now + life};
}

Bytes Registration::key() const {
    return DeviceAuthentication::enrollmentKey(code, password);
}

}  // namespace wendrel::admission
