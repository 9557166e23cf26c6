/*
 * Gives account failures their text and their connection problem, both chosen from the service
 * code, and derives the initial of a profile's name. An AccountError keeps the code beside the
 * text, so callers can still compare it.
 */
#include "account/account.h"

#include "base/text.h"
#include "wire/language.h"

namespace wendrel::account {
namespace {

using wire::L;

std::string textOf(std::string_view code) {
    if (code == AccountError::signInExpired) {
        return L("로그인 확인 시간이 지났습니다. Apple 로그인을 다시 시도해 주세요.",
                 "The sign-in request expired. Please try signing in with Apple again.",
                 "サインインの確認時間が過ぎました。Appleサインインを再試行してください。",
                 "登录验证请求已过期，请重新使用 Apple 登录。");
    }
    if (code == AccountError::signInRequired) {
        return L("Apple로 로그인해 주세요.", "Please sign in with Apple.", "Appleでサインインしてください。",
                 "请使用 Apple 登录。");
    }
    if (code == AccountError::unconfigured) {
        return L("계정 서비스 설정을 준비 중입니다. 현재 등록과 설정은 그대로 유지됩니다.",
                 "Account services are being configured. Your existing registrations and settings are preserved.",
                 "アカウントサービスを準備中です。既存の登録と設定は保持されます。",
                 "账户服务正在配置，现有注册和设置会保留。");
    }
    // Also reached by serviceUnavailable, keychain and any other code not tested above.
    return L("계정 상태를 확인하지 못했습니다. 네트워크를 확인한 뒤 다시 시도해 주세요.",
             "Could not verify your account. Check your connection and try again.",
             "アカウントを確認できません。ネットワークを確認して再試行してください。",
             "无法验证账户，请检查网络后重试。");
}

}  // namespace

std::optional<std::string> AccountProfile::initial() const {
    if (!name || name->empty()) return std::nullopt;
    return upperCase(firstCharacters(*name, 1));
}

// The base class is initialised before serviceCode_, so textOf() reads the code before it is moved
// away.
AccountError::AccountError(std::string code) : Error("AccountError", 0, textOf(code)), serviceCode_(std::move(code)) {}

wire::ConnectionProblem AccountError::connectionProblem() const {
    // Only signInRequired asks for a sign-in; signInExpired, like the rest, counts as a
    // verification problem.
    return serviceCode_ == signInRequired ? wire::ConnectionProblem::accountSignIn
                                          : wire::ConnectionProblem::accountVerification;
}

}  // namespace wendrel::account
