/*
 * Supplies the wording and the rows that the tray views share, with texts chosen by the client's
 * language and kind of device each time they are read.
 */
#include "ui/tray/tray_parts.h"

#include "ui/widgets/layout.h"

namespace wendrel::ui {

wire::ClientDeviceKind deviceKind(const host::HostState& state) {
    const auto device = state.activeDevice();
    // Without an active device, the wording falls back to that for an iPad.
    return device ? device->kind() : wire::ClientDeviceKind::iPad;
}

std::string inTrayWording(const host::HostState& state, const wire::Translations& text) {
    return wire::text(deviceKind(state), text, state.clientLanguage());
}

Text trayText(const host::HostState& state, wire::Translations text) {
    // Holds the text by value and the state by reference, so a new language or device shows at the
    // next redraw.
    return [&state, text] { return inTrayWording(state, text); };
}

QWidget* toggleRow(Text title, std::string symbolName, QWidget* accessory) {
    QWidget* picture = padded(1, symbol(std::move(symbolName), 18, WendrelStyle::secondary));
    return padded({0, 8, 0, 8}, row(10, {picture, label(std::move(title)), accessory}));
}

QWidget* rowCaption(Text text) {
    // The 30 is what stands to the left of the title in toggleRow: a symbol of 18 with 1 of
    // padding on each side, then a gap of 10.
    return padded({30, 0, 0, 8}, caption(std::move(text)));
}

QWidget* privacyRow(const ViewContext& context) {
    const host::HostState& state = context.state;
    const Text title =
        trayText(state, {"Mac 모니터 가리기", "Hide Mac monitors", "Macのモニタを隠す", "隐藏 Mac 显示器"});
    // The switch reads the live setting through the reference, so it also follows changes made
    // elsewhere.
    QWidget* control = enabledIf([&] { return state.canChangeScreenPrivacy(); },
                                 toggleSwitch(title, std::cref(state.hidePhysicalDisplays),
                                              context.calling(&host::HostModel::setScreenPrivacy)));
    const Text explanation = trayText(state, {"Mac 모니터만 가립니다. 켜 둔 채 연결을 끊으면 Mac이 잠깁니다.",
                                              "Hides only the Mac monitors. If left on, the Mac locks on disconnect.",
                                              "Macのモニタだけを隠します。オンのまま切断するとMacがロックされます。",
                                              "仅隐藏 Mac 的显示器。保持开启时，断开连接后 Mac 将锁定。"});
    return column(
        0, {toggleRow(title, "display", row(6, {shownIf(std::cref(state.privacyScreenChanging), spinner()), control})),
            rowCaption(explanation), notice(state.privacyScreenError, WendrelStyle::red)});
}

}  // namespace wendrel::ui
