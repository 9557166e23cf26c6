#pragma once

#include <memory>

#include "platform/sign_in.h"

namespace wendrel::platform {

// This desktop has no Sign in with Apple of its own: every question fails with an error that says so.
std::unique_ptr<NativeSignIn> makeUnavailableNativeSignIn();

}  // namespace wendrel::platform
