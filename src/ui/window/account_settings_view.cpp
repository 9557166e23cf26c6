/*
 * Shows the account card, in which a person signs in, edits the profile or signs out.
 * accountSettingsView() picks between signedIn() and signedOut() by the state of the
 * AccountSession. Buttons and menu entries only call the session; the outcome comes back through
 * its values for account, profile, busy and message, which the widgets read through callables.
 * Widgets hold references to the session and the context, so both must outlive them. ProfileSheet
 * is the one part with a task of its own, which waits for the new name to be saved.
 */
#include <QLineEdit>
#include <QPainter>

#include "account/account_session.h"
#include "base/text.h"
#include "ui/window/views.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using account::AccountProfile;
using account::AccountSession;
using wire::L;

constexpr std::size_t longestName = 100;  // characters

// The first call gets the session's observable value and the second reads it. Without a profile
// the result is an empty one, so callers need a fallback for each field but no check for the
// profile itself.
AccountProfile profileOf(const AccountSession& session) {
    return session.profile()().value_or(AccountProfile{});
}

// The condition is a callable rather than a bool, so it can be asked again as busy changes.
QWidget* unlessBusy(const AccountSession& session, QWidget* widget) {
    return enabledIf([&] { return !session.busy()(); }, widget);
}

QLineEdit* nameField(const std::string& name) {
    auto* field = new QLineEdit(QString::fromStdString(name));
    field->setInputMethodHints(Qt::ImhNoPredictiveText);
    field->setStyleSheet(QString("QLineEdit { padding: 5px 7px; border: 1px solid %1; border-radius: 7px; }"
                                 "QLineEdit:focus { border-color: %2; }")
                             .arg(Style::outline.name(), Style::tint.name()));
    field->setPlaceholderText(QString::fromStdString(L("이름", "Name", "名前", "名称")));
    // setText() emits textChanged again, from inside this handler. With 101 characters the first
    // pass cuts the text to 100, and the nested pass finds nothing over the limit and stops. The
    // count is of characters, not of UTF-8 bytes: 100 Hangul syllables take 300 bytes and still
    // fit.
    QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& changed) {
        const std::string draft = changed.toStdString();
        if (characterCount(draft) > longestName) field->setText(QString::fromUtf8(firstCharacters(draft, longestName)));
    });
    return field;
}

// Created with new and kept by nobody, since Sheet deletes itself on closing. Members are
// initialized in the order of their declaration, and field_ reads session_, so session_ has to
// stay above it. tasks_ comes last and is therefore destroyed first, while the other members still
// exist.
class ProfileSheet : public Sheet {
public:
    ProfileSheet(const ViewContext& context, QWidget* over)
        : Sheet(over, title()),
          session_(context.host.account()),
          field_(nameField(profileOf(session_).name.value_or(""))),
          tasks_(context.host.queue()) {
        const Text fieldTitle{"표시 이름", "Display name", "表示名", "显示名称"};
        // Copied when the sheet opens, so an address that changes later does not show until the
        // next opening.
        const std::optional<std::string> email = profileOf(session_).email;
        QWidget* address =
            email ? selectable(*email, Fonts::callout, Style::secondary)
                  : caption({"Apple에서 이메일 주소를 공유하지 않았습니다.", "Apple has not shared an email address.",
                             "Appleからメールアドレスは共有されていません。", "Apple 未共享电子邮件地址。"});
        QPushButton* save =
            button({"저장", "Save", "保存", "保存"}, [this] { tasks_.spawn(saveName()); }, {.role = Role::prominent});
        // Return goes through the button instead of calling saveName() itself. click() does
        // nothing on a disabled button, so Return can't start a second save while the session is
        // busy.
        connect(field_, &QLineEdit::returnPressed, save, &QPushButton::click);
        present(
            padded(24, column(16, {label(title(), Fonts::headline),
                                   column(6, {label(fieldTitle, Fonts::callout), named(fieldTitle, field_)}), address,
                                   row(8, {spacer(), button(cancelTitle(), [this] { reject(); }),
                                           unlessBusy(session_, save)})})),
            380);
        field_->setFocus();
    }

private:
    static Text title() { return {"프로필", "Profile", "プロフィール", "个人资料"}; }

    // Surrounding space is dropped, so "  Desk " is sent as "Desk", and an empty field is sent as
    // an empty string. The sheet closes only if the result is true; otherwise it stays open with
    // the typed text, ready for another try.
    Task<> saveName() {
        const Promise<bool> saved = session_.updateDisplayName(std::string(trimmed(field_->text().toStdString())));
        if (co_await saved) accept();
    }

    AccountSession& session_;
    QLineEdit* field_;
    TaskScope tasks_;
};

QWidget* avatar(const std::optional<std::string>& initial) {
    return canvas({48, 48}, [initial](QPainter& painter, const QRectF& frame) {
        // A radius of half the width makes the plate a circle. Without an initial, the symbol gets
        // 48 - 2 * 13 = 22 units in each direction.
        paintPlate(painter, frame, frame.width() / 2, faded(Style::primary, 0.055));
        if (!initial) return paintSymbol(painter, frame.adjusted(13, 13, -13, -13), "person.fill", Style::secondary);
        painter.setFont(Font{Fonts::title2.size, QFont::Medium}.resolved());
        painter.drawText(frame, Qt::AlignCenter, QString::fromStdString(*initial));
    });
}

// A sign-in in the browser may never come back, so it can be given up.
QWidget* progress(AccountSession& session) {
    // The row depends on busy, the Cancel button also on signingIn(). Other work that makes the
    // session busy thus shows the spinner alone.
    return shownIf(
        std::cref(session.busy()),
        row(12,
            {named({"로그인 확인 중", "Checking sign-in", "サインインを確認中", "正在确认登录"}, spinner()),
             shownIf([&] { return session.signingIn(); }, button(cancelTitle(), [&] { session.cancelSignIn(); }))}));
}

QWidget* signedOut(AccountSession& session) {
    if (!session.configuration().required) {
        // Adding an empty string copies the message while the temporary error still exists.
        // Returning what() alone would leave a pointer into an object that is already destroyed.
        return label(
            [] { return account::AccountError::service(account::AccountError::unconfigured).what() + std::string(); },
            Fonts::callout, Style::secondary);
    }
    QWidget* signIn =
        button({"Apple로 로그인", "Sign in with Apple", "Appleでサインイン", "通过 Apple 登录"},
               [&] { session.signIn(); }, {.role = Role::signIn, .symbol = "key", .height = 42, .radius = 6});
    signIn->setFixedWidth(280);
    return row(12, {unlessBusy(session, signIn), progress(session), spacer()});
}

QWidget* optionsMenu(const ViewContext& context) {
    AccountSession& session = context.host.account();
    // The handler given here is empty because the real one needs the button itself, to place the
    // menu, and can only be connected once the button exists.
    QPushButton* options = symbolButton({"계정 관리", "Account options", "アカウント管理", "账户选项"}, [] {},
                                        {.role = Role::plain, .symbol = "ellipsis.circle", .height = 32, .font = {17}});
    QObject::connect(options, &QPushButton::clicked, options, [&context, &session, options] {
        // The entries are made anew at each click, so they are in the language of that moment.
        showMenu(options,
                 {{L("프로필 편집", "Edit profile", "プロフィールを編集", "编辑个人资料"),
                   [&context, options] { new ProfileSheet(context, options); }},
                  {L("Apple 로그인 갱신", "Refresh Apple sign-in", "Appleのサインインを更新", "刷新 Apple 登录"),
                   [&] { session.signIn(); }},
                  {},
                  {L("로그아웃", "Sign out", "サインアウト", "退出登录"), [&] { session.signOut(); }, true}});
    });
    return unlessBusy(session, options);
}

QWidget* signedIn(const ViewContext& context) {
    AccountSession& session = context.host.account();
    // Each field has its own fallback, so a profile with an email but no name shows "Apple
    // Account" above the address.
    const auto name = [&] {
        return profileOf(session).name.value_or(L("Apple 계정", "Apple Account", "Apple Account", "Apple 账户"));
    };
    const auto email = [&] {
        return profileOf(session).email.value_or(
            L("Apple로 로그인됨", "Signed in with Apple", "Appleでサインイン済み", "已使用 Apple 登录"));
    };
    return row(12, {following([&] { return profileOf(session).initial(); }, avatar),
                    column(4, {limitedLabel(2, name, Fonts::headline, Style::primary),
                               selectable(email, Fonts::callout, Style::secondary)}),
                    optionsMenu(context), progress(session)});
}

}  // namespace

QWidget* accountSettingsView(const ViewContext& context) {
    AccountSession& session = context.host.account();
    // An account alone is not enough: one that needs a new sign-in gets the signed-out view, which
    // offers the button for it.
    QWidget* state = following([&] { return session.account()().has_value() && !session.needsSignIn(); },
                               [&](bool isSignedIn) { return isSignedIn ? signedIn(context) : signedOut(session); });
    QWidget* message = shownIf([&] { return !session.message()().empty(); }, caption(std::cref(session.message())));
    return settingsCard({"계정", "Account", "アカウント", "账户"}, {column(12, {state, message})});
}

}  // namespace wendrel::ui
