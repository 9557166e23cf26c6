#include "platform/linux/native_sign_in.h"

namespace wendrel::platform {
namespace {

template <class Value>
Task<Value> unavailable() {
    const Promise<Value> answer;
    answer.reject(NativeSignIn::Unavailable());
    co_return co_await answer;
}

class UnavailableNativeSignIn final : public NativeSignIn {
public:
    Task<Credential> authorize(Request) override { return unavailable<Credential>(); }
    Task<CredentialState> credentialState(std::string) override { return unavailable<CredentialState>(); }
};

}  // namespace

std::unique_ptr<NativeSignIn> makeUnavailableNativeSignIn() {
    return std::make_unique<UnavailableNativeSignIn>();
}

}  // namespace wendrel::platform
