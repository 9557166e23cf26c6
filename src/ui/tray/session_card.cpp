/*
 * Builds the part of the popover that steers the connected client, from its pointer and sound to
 * the shared folder and the keyboard. The widgets are made once; their texts, values and enabled
 * states are functions that read the host state again at each redraw. A click calls the host
 * model, and the result is seen when the state changes. Everything stays hidden until the client
 * has reported its controls, and the functions that read the report rely on that.
 */
#include "ui/tray/tray_parts.h"
#include "ui/widgets/layout.h"
#include "ui/wording.h"

namespace wendrel::ui {
namespace {

using host::HostModel;
using host::HostState;
using Menu = wire::SessionMenuState;
using Field = std::optional<bool> Menu::*;

// Needs a report to be present. Rules inside the card can count on it, because redraw does not go
// into a widget whose condition fails. Code that runs on a click has to check for itself.
const Menu& reported(const HostState& state) {
    return *state.remoteControls();
}

// One change at a time goes to the client.
bool pending(const HostState& state) {
    return state.disconnectingSession() || state.controlRequestID().has_value();
}

// Can wrap a whole row: Qt disables the children of a disabled widget, and enabling it again
// leaves alone those that a rule of their own has disabled.
QWidget* unlessPending(const HostState& state, QWidget* widget) {
    return enabledIf([&] { return !pending(state); }, widget);
}

// An empty field means that the client did not report this control. A reported false still leaves
// the widget enabled.
QWidget* ifReported(const HostState& state, Field field, QWidget* widget) {
    return enabledIf([&state, field] { return (reported(state).*field).has_value(); }, widget);
}

ButtonLook small(std::string symbol = {}) {
    return {.symbol = std::move(symbol), .height = 24, .radius = 6, .padding = 6, .font = {11, QFont::Medium}};
}

// One switch for one field of the report. An empty field is not equal to true, so it shows as off
// and is disabled, while a reported false shows as off and can be switched on.
QWidget* remoteRow(
    const ViewContext& context, Text title, std::string symbol, Field field, void (HostModel::*set)(bool),
    Condition possible = [] { return true; }) {
    const HostState& state = context.state;
    QWidget* control = toggleSwitch(
        title, [&state, field] { return reported(state).*field == true; }, context.calling(set));
    // The conditions are joined in one rule. Two enabledIf rules on the same switch would not
    // combine: the one bound last would overwrite the other.
    const auto usable = [&state, field, possible] {
        return (reported(state).*field).has_value() && possible() && !pending(state);
    };
    return toggleRow(title, std::move(symbol), enabledIf(usable, control));
}

QWidget* pointerRows(const ViewContext& context) {
    const HostState& state = context.state;
    return column(0,
                  {remoteRow(context, trayText(state, {"포인터 잠금", "Pointer lock", "ポインタのロック", "指针锁定"}),
                             "cursorarrow.motionlines", &Menu::pointerLocked, &HostModel::setRemotePointerLock),
                   rowCaption([&] { return inTrayWording(state, pointerStatus(reported(state))); })});
}

QWidget* clientRows(const ViewContext& context) {
    const HostState& state = context.state;
    const Text cursor =
        trayText(state, {"원격 커서 숨기기", "Hide remote cursor", "リモートカーソルを隠す", "隐藏远程光标"});
    const Text statistics =
        trayText(state, {"연결 통계 표시", "Show connection statistics", "接続の統計を表示", "显示连接统计"});
    const Text audio = [&] { return wire::WendrelLabels::playAudio(state.clientLanguage()); };
    const Text microphone = [&] { return wire::WendrelLabels::microphone(state.clientLanguage(), deviceKind(state)); };
    return column(0,
                  {remoteRow(context, cursor, "eye.slash", &Menu::hideCursor, &HostModel::setRemoteHideCursor),
                   remoteRow(context, statistics, "chart.bar", &Menu::showStatistics, &HostModel::setRemoteStatistics),
                   remoteRow(context, audio, "speaker.wave.2", &Menu::playAudio, &HostModel::setRemoteAudioEnabled),
                   remoteRow(context, microphone, "mic", &Menu::microphoneAllowed, &HostModel::setRemoteMicrophone,
                             std::cref(state.microphoneInstalled)),
                   rowCaption([&] { return inTrayWording(state, microphoneStatus(reported(state))); })});
}

QWidget* transferBlock(const HostState& state) {
    // The lambdas refer through this to the member of the host state, so they stay valid after the
    // function returns. A local copy captured by reference would not.
    const auto& transfer = state.sharedFileProgress;
    const Text name = [&] { return transfer()->name; };
    QWidget* bar = named(name, progressBar([&] { return transferFraction(*transfer()); }));
    QWidget* block = column(4, {caption([&] { return inTrayWording(state, transferTitle(*transfer())); }),
                                limitedLabel(1, name, Fonts::caption, WendrelStyle::secondary),
                                shownIf([&] { return transfer()->total.has_value(); }, bar),
                                caption([&] { return transferAmount(*transfer()); })});
    // This condition permits the dereferences above: without a transfer, redraw stops here and
    // calls none of them. The bar has a further condition of its own, for a transfer whose total
    // is not known.
    return shownIf([&] { return transfer().has_value(); }, padded({0, 6, 0, 0}, block));
}

QWidget* sharedFolder(const ViewContext& context) {
    const HostState& state = context.state;
    const auto buttons = [&](const Widgets& widgets) {
        return unlessPending(state, padded({0, 10, 0, 10}, row(0, widgets)));
    };
    QWidget* open = button(trayText(state, {"Finder에서 열기", "Open in Finder", "Finderで開く", "在 Finder 中打开"}),
                           context.calling(&HostModel::requestUSBShare /*openSharedUSB*/), small("externaldrive"));
    QWidget* stop = button(trayText(state, {"공유 중지", "Stop sharing", "共有を停止", "停止共享"}),
                           context.calling(&HostModel::requestUSBShare /*stopUSBShare*/), small());
    QWidget* share = button(trayText(state, {"폴더 공유…", "Share folder…", "フォルダを共有…", "共享文件夹…"}),
                            context.calling(&HostModel::requestUSBShare), small("externaldrive.badge.plus"));
    QWidget* sharing =
        column(0, {buttons({open, spacer(), stop}), caption([&] { return "Wendrel · " + state.sharedUSB()->name; }),
                   transferBlock(state)});
    // The two conditions are opposites, so either the shared folder or the button for sharing one
    // is on view. The error stands outside both and can appear with either.
    return column(0, {shownIf([&] { return state.sharedUSB().has_value(); }, padded({0, 0, 0, 8}, sharing)),
                      shownIf([&] { return !state.sharedUSB(); }, buttons({share, spacer()})),
                      notice(state.usbError, WendrelStyle::red)});
}

QWidget* keyboardRow(const ViewContext& context) {
    const HostState& state = context.state;
    // Checks for the report itself, because the click handler below uses it too, and the report
    // may go away before the redraw that hides the card.
    const auto shown = [&] { return state.remoteControls() && reported(state).keyboard == true; };
    const auto title = [&state, shown] {
        return shown() ? inTrayWording(state, {"키보드 숨기기", "Hide keyboard", "キーボードを隠す", "隐藏键盘"})
                       : inTrayWording(state, {"키보드", "Keyboard", "キーボード", "键盘"});
    };
    QWidget* language =
        button(trayText(state, {"입력 언어 전환", "Switch input language", "入力言語を切替", "切换输入语言"}),
               context.calling(&HostModel::switchRemoteInputLanguage), small("globe"));
    // Asks for the opposite of what is reported at the moment of the click, not at the last
    // redraw.
    QWidget* keyboard = button(
        title, [&context, shown] { context.host.setRemoteKeyboard(!shown()); }, small("keyboard"));
    return unlessPending(state, padded({0, 12, 0, 12}, wrappingPair(ifReported(state, &Menu::pointerLocked, language),
                                                                    ifReported(state, &Menu::keyboard, keyboard))));
}

}  // namespace

QWidget* sessionCard(const ViewContext& context) {
    QWidget* content = column(0, {pointerRows(context), privacyRow(context), divider(), clientRows(context), divider(),
                                  sharedFolder(context), divider(), keyboardRow(context)});
    return plate(12, faded(WendrelStyle::primary, 0.04),
                 padded({12, 0, 12, 0}, shownIf([&] { return context.state.remoteControls().has_value(); }, content)));
}

}  // namespace wendrel::ui
