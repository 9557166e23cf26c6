#pragma once

#include <memory>

#include "platform/key_store.h"

namespace wendrel::platform {

// The desktop's keyring. Items have the attributes "service" and "account", and the secret as base64 text.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore();

}  // namespace wendrel::platform
