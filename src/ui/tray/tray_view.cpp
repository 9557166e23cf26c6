/*
 * Lays out the popover: a header with a status light, the idle part or the session part, and a
 * footer that leads to the main window or out of the program. Both middle parts are built at the
 * start, and the connection decides at each redraw which one shows, so an open popover can change
 * over without being rebuilt. Rules in the hidden part do not run, so the session part may read
 * values that exist only during a session.
 */
#include "ui/tray/tray_view.h"

#include "ui/tray/tray_parts.h"
#include "ui/widgets/layout.h"
#include "ui/wording.h"
#include "wire/connection_problem.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using host::HostModel;
using host::HostState;

QWidget* header(const HostState& state) {
    // The connection is asked about first: red with a client, otherwise green while the host runs
    // and orange while it does not.
    const auto color = [&] { return state.connected() ? Style::red : state.running() ? Style::green : Style::orange; };
    return row(8, {label("Wendrel Host", Fonts::headline), symbol("circle.fill", 12, color)});
}

QWidget* idlePart(const ViewContext& context) {
    const auto status = [&] {
        // A missing sign-in comes before the other states, so it is shown even while the host is
        // running.
        if (context.host.needsAppleSignIn()) return wire::message(wire::ConnectionProblem::accountSignIn);
        return context.state.running() ? inTrayWording(context.state, readyForConnections) : context.state.status();
    };
    return column(14, {caption(status), divider(), privacyRow(context), divider()});
}

QWidget* deviceHeader(const HostState& state) {
    const auto name = [&] {
        // A session may have no active device to name. A general title then stands in, and the
        // line with the model is hidden.
        if (const auto device = state.activeDevice()) return device->name;
        return inTrayWording(state, {"아이패드 연결됨", "iPad connected", "iPadが接続中", "iPad 已连接"});
    };
    return column(5, {label(name, Fonts::title3), shownIf([&] { return state.activeDevice().has_value(); },
                                                          caption([&] { return state.activeDevice()->model; }))});
}

QWidget* audioRoute(const HostState& state) {
    // Static, because the lambdas below read these texts at redraws long after the function has
    // returned.
    static constexpr wire::Translations routed{"아이패드에서만 소리 재생", "Audio routed to iPad only",
                                               "音声はiPadでのみ再生", "仅在 iPad 播放音频"};
    static constexpr wire::Translations shared{"Mac에서도 소리가 재생됩니다", "Mac output is also active",
                                               "Macでも音声が再生されます", "Mac 也在播放声音"};
    const auto& active = state.audioRouteActive;
    QWidget* line = symbolLabel([&] { return active() ? wire::symbol(deviceKind(state)) : "exclamationmark.circle"; },
                                [&] { return inTrayWording(state, active() ? routed : shared); }, Fonts::caption,
                                [&] { return active() ? Style::secondary : Style::orange; });
    // Appears only while exclusive audio is set. The line then tells whether the route is active,
    // with the symbol of the client's device, or not, with an orange mark.
    return shownIf(std::cref(state.exclusiveAudio), column(6, {line, notice(state.audioRouteError, Style::secondary)}));
}

QWidget* disconnectButton(const ViewContext& context) {
    const HostState& state = context.state;
    const auto title = [&] {
        return state.disconnectingSession()
                   ? inTrayWording(state, {"연결 해제 중…", "Disconnecting…", "切断しています…", "正在断开…"})
                   : inTrayWording(state, {"연결 해제", "Disconnect", "切断", "断开连接"});
    };
    const ButtonLook look{
        .role = Role::warning, .symbol = "xmark.circle", .height = 34, .radius = 9, .fillsWidth = true};
    // Disabled while a disconnect is under way, so a second click cannot ask again. The title
    // changes on the same state.
    return enabledIf([&] { return !state.disconnectingSession(); },
                     button(title, context.calling(&HostModel::disconnectSession), look));
}

QWidget* sessionPart(const ViewContext& context) {
    const HostState& state = context.state;
    // The card hides itself until the client has reported its controls. The disconnect button
    // stands outside it, so a session can be ended before that.
    return column(14, {deviceHeader(state), divider(), sessionCard(context), audioRoute(state),
                       notice(state.sessionControlError, Style::red), disconnectButton(context), divider()});
}

QWidget* footer(const ViewContext& context, Action openWindow) {
    const Text open =
        trayText(context.state, {"Wendrel Host 열기", "Open Wendrel Host", "Wendrel Hostを開く", "打开 Wendrel Host"});
    const Text quit = [&] { return wire::WendrelLabels::quit(context.state.clientLanguage()); };
    return row(10, {button(open, std::move(openWindow),
                           {.symbol = "macwindow", .height = 34, .radius = 10, .fillsWidth = true}),
                    symbolButton(quit, context.quit, {.symbol = "power", .height = 34, .radius = 10})});
}

}  // namespace

QWidget* trayView(const ViewContext& context, Action openWindow) {
    const auto& connected = context.state.connected;
    return padded(
        18, column(14, {header(context.state), shownIf([&] { return !connected(); }, idlePart(context)),
                        shownIf(std::cref(connected), sessionPart(context)), footer(context, std::move(openWindow))}));
}

}  // namespace wendrel::ui
