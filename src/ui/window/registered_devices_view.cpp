/*
 * Builds the page where devices are registered and removed. The upper card asks the host model for
 * a registration code and, while registration is open, shows the code with its password and a
 * countdown; the lower card lists the registered devices. Clicks go to the host model, and the
 * widgets read the outcome back from its published state, so the two cards never have to update
 * each other. The callbacks hold references into the context, which must therefore outlive the
 * widgets.
 */
#include <QTimer>

#include "ui/window/views.h"
#include "ui/wording.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using admission::TrustedDevice;
using host::HostModel;
using host::HostState;
using wire::L;

QWidget* passwordRow(const HostState& state) {
    // On the heap because the text, the button title and the click handler outlive this call and
    // must share one flag.
    const auto shown = std::make_shared<bool>(false);
    // The dots are a fixed string, so they do not give away the password's length. The copy button
    // is handed the published password instead of this text, so hiding does not change what is
    // copied.
    const auto password = [&state, shown] { return *shown ? state.registrationPassword() : "••••••••••••••••"; };
    const auto title = [shown] {
        return *shown ? L("숨기기", "Hide", "隠す", "隐藏") : L("표시", "Show", "表示", "显示");
    };
    return row(10,
               {word({"등록 암호", "Registration password", "登録パスワード", "注册密码"}),
                selectable(password, Fonts::code, Style::primary, false), button(title, [shown] { *shown = !*shown; }),
                copyButton(std::cref(state.registrationPassword)), spacer()});
}

QWidget* countdown(const ViewContext& context) {
    // Subtracts the host queue's date from the expiry at each evaluation instead of counting
    // ticks, so a late tick cannot make the time drift. The expiry must hold a value, which is why
    // this belongs only in an invitation for an open registration.
    QWidget* text =
        caption([&] { return countdownText(*context.state.registrationExpiresAt() - context.host.queue()->date()); });
    // The label owns the timer, so both go together when the invitation is replaced.
    auto* ticks = new QTimer(text);
    QObject::connect(ticks, &QTimer::timeout, text, [text] { redrawSoon(text); });
    // Qt's default coarse timer may be off by about 5%, some 50 ms on this one-second tick, enough
    // for the display to skip or repeat a second now and then.
    ticks->setTimerType(Qt::PreciseTimer);
    ticks->start(1s);
    return text;
}

// Built anew for each code, which hides the password again.
QWidget* invitation(const ViewContext& context, const std::string& code) {
    const auto directState = [&] {
        return context.state.directRegistrationReady() ? L("직접 등록 준비 완료", "Ready for direct registration",
                                                           "直接登録の準備ができました", "已可进行直连注册")
                                                       : L("직접 등록 준비 중…", "Preparing direct registration…",
                                                           "直接登録を準備しています…", "正在准备直连注册…");
    };
    return column(16,
                  {selectable(code, {23, QFont::DemiBold, true}), passwordRow(context.state),
                   shownIf([&] { return context.host.directConfigured(); }, caption(directState)), countdown(context)});
}

QWidget* registrationCard(const ViewContext& context) {
    const HostState& state = context.state;
    // Needs both an expiry and a code. Only the presence of the expiry counts; it is not compared
    // with the clock.
    const auto open = [&] { return state.registrationExpiresAt() && !state.code().empty(); };
    // Without a listener nobody could use the code.
    const auto beginning = [&context](Text title, ButtonLook look = {}) {
        return enabledIf(std::cref(context.state.running),
                         button(std::move(title), context.calling(&HostModel::beginRegistration), std::move(look)));
    };
    const Text instruction{
        "클라이언트 앱의 ‘Mac 추가’에서 등록 코드와 암호를 입력하세요. 직접 연결에는 주소가 필요 없습니다. 등록한 "
        "기기는 코드 없이 다시 연결합니다.",
        "Enter the registration code and password under ‘Add Mac’ in the client app. Direct connections need no "
        "address. Registered devices reconnect without a code.",
        "クライアントの「Macを追加」で登録コードとパスワードを入力してください。直接接続にはアドレスが不要です。登録済"
        "み機器はコードなしで再接続します。",
        "在客户端「添加 Mac」中输入注册码和密码。直连无需地址，已注册设备无需代码即可再次连接。"};
    // Folds the state into one string: the code while registration is open, otherwise empty. With
    // a code but no expiry the builder gets an empty string and makes the start button; with both
    // it gets the code and makes the invitation. The lambdas open and beginning are captured by
    // value because they are locals here and the callbacks run after this function returns.
    QWidget* current =
        following([&state, open] { return open() ? state.code() : ""; },
                  [&context, beginning](const std::string& code) {
                      return code.empty() ? beginning(wire::WendrelLabels::registerIPad, {.role = Role::prominent})
                                          : invitation(context, code);
                  });
    // A new code goes through the same beginRegistration call as the first one, so it too needs a
    // running host. Cancelling has no such condition.
    QWidget* choices = row(8, {beginning(wire::WendrelLabels::newCode),
                               button({"등록 취소", "Cancel registration", "登録をキャンセル", "取消注册"},
                                      context.calling(&HostModel::endRegistration)),
                               spacer()});
    return settingsCard(
        wire::WendrelLabels::registerIPad,
        {label(instruction, Fonts::body, Style::secondary), current, shownIf(open, choices),
         caption(
             {"5분이 지나거나 한 번 등록하면 만료됩니다. 새 코드는 기존 기기나 세션에 영향을 주지 않습니다.",
              "Expires after five minutes or one registration. New codes do not affect existing devices or sessions.",
              "5分経過するか1回登録すると無効になります。新しいコードは既存のデバイスやセッションに影響しません。",
              "五分钟后或完成一次注册后失效。新代码不会影响现有设备或会话。"})});
}

Text removeTitle() {
    return {"등록 해제", "Remove registration", "登録を解除", "移除注册"};
}

// Takes the id by value, since the row that asked may be rebuilt while the alert is open. Only the
// destructive button carries an action.
void confirmRemoval(HostModel& host, QWidget* over, Uuid id) {
    showAlert(over,
              {"이 기기의 등록을 해제할까요?", "Remove this device registration?", "このデバイスの登録を解除しますか？",
               "要移除此设备的注册吗？"},
              {"이 기기만 접근할 수 없게 됩니다. 연결 중이라면 연결도 끊어집니다.",
               "Only this device loses access. Its active connection will also be disconnected.",
               "このデバイスだけがアクセスできなくなります。接続中の場合は切断されます。",
               "仅此设备会失去访问权限，其当前连接也将断开。"},
              {{cancelTitle()}, {removeTitle(), Role::destructive, [&host, id] { host.revokeDevice(id); }}});
}

QWidget* deviceRow(const ViewContext& context, QWidget* view, const TrustedDevice& device) {
    // A matching id alone does not count as connected; the session must be up as well. The id is
    // copied because this runs long after the device reference was passed in.
    const auto holdsSession = [&context, id = device.id] {
        return context.state.connected() && context.state.activeClientID() == id;
    };
    Widgets lines{
        label(device.name, Fonts::headline), label(device.model, Fonts::callout, Style::secondary),
        shownIf(holdsSession, symbolLabel("circle.fill", {"현재 연결됨", "Connected now", "接続中", "当前已连接"},
                                          Fonts::caption, Style::green)),
        caption([date = device.registeredAt] {
            return L("등록일 ", "Registered ", "登録日 ", "注册日期 ") + dateText(date);
        })};
    // A device without a last connection gets no line at all, instead of an empty date.
    if (device.lastConnected) {
        lines.push_back(caption([date = *device.lastConnected] {
            return L("마지막 연결 ", "Last connection ", "最終接続 ", "上次连接 ") + dateAndTimeText(date);
        }));
    }
    QWidget* remove =
        button(removeTitle(), [&context, view, id = device.id] { confirmRemoval(context.host, view, id); },
               {.role = Role::destructive});
    // The remove buttons all share one title, so the device name is what lets a screen reader tell
    // them apart.
    remove->setAccessibleDescription(QString::fromStdString(device.name));
    return padded(
        {0, 6, 0, 6},
        row(14, {symbol(wire::symbol(device.kind()), 30, Style::primary), column(6, lines), remove}, Qt::AlignTop));
}

QWidget* deviceList(const ViewContext& context, QWidget* view, const std::vector<TrustedDevice>& devices) {
    if (devices.empty()) {
        return label({"아직 등록된 기기가 없습니다.", "No devices registered yet.",
                      "登録済みのデバイスはまだありません。", "尚未注册任何设备。"},
                     Fonts::body, Style::secondary);
    }
    Widgets rows;
    for (const TrustedDevice& device : devices) {
        // Dividers go between rows only: three devices give five widgets, a single device just its
        // row.
        if (!rows.empty()) rows.push_back(divider());
        rows.push_back(deviceRow(context, view, device));
    }
    return column(16, rows);
}

}  // namespace

QWidget* registeredDevicesView(const ViewContext& context) {
    QWidget* registration = registrationCard(context);
    // Removal alerts are placed over the registration card, not over the list. The list's content
    // is rebuilt when the registered devices change, as they do after a removal, while the card
    // stays.
    QWidget* list =
        following(std::cref(context.state.registeredDevices),
                  [&context, registration](const auto& devices) { return deviceList(context, registration, devices); });
    const Text rule{
        "여러 기기를 등록할 수 있지만 한 번에 한 대만 이 Mac을 제어합니다. 해제한 기기는 다시 등록해야 합니다.",
        "Register multiple devices; only one controls this Mac at a time. Removed devices must register again.",
        "複数のデバイスを登録できますが、このMacを操作できるのは一度に1台です。解除したデバイスは再登録が必要です。",
        "可以注册多台设备，但同一时间只有一台能控制这台 Mac。已移除的设备需要重新注册。"};
    return column(20,
                  {registration, settingsCard(wire::WendrelLabels::registeredDevices,
                                              {list, caption(rule), notice(context.state.settingsError, Style::red)})});
}

}  // namespace wendrel::ui
