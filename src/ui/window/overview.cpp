/*
 * Builds the page about this computer: its name, the wallpaper beside the specifications, and a
 * card with the connection status and addresses. The parts take their data from HostState, mostly
 * through callables or std::cref, so they read current values instead of copies made when the page
 * was built. This needs the context and its state to outlive the page. The one action, registering
 * a device, first runs the caller's showDevices and then asks the host to begin.
 */
#include <QPainter>

#include "platform/machine.h"
#include "ui/window/views.h"
#include "ui/wording.h"
#include "wire/connection_problem.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using host::HostState;

// The wallpaper takes what the specifications leave, and both are as high as the taller one.
QWidget* overviewColumns(QWidget* wallpaper, QWidget* specifications) {
    // At width 700 the side takes 294, the wallpaper 700 - 294 - 20 = 386, and the height is 386 /
    // 1.55, about 249, unless the specifications need more. At 800 the share would be 336, so it
    // is held at 320. Below 300 the wallpaper's width stays at 0 instead of going negative.
    return arranged(wallpaper, specifications, [=](int width) {
        constexpr int spacing = 20;
        constexpr double sideShare = 0.42, wallpaperAspect = 1.55;
        const int side = std::clamp(qRound(width * sideShare), 280, 320);
        const int main = std::max(width - side - spacing, 0);
        const int height = std::max(qRound(main / wallpaperAspect), specifications->heightForWidth(side));
        return std::pair(QRect(0, 0, main, height), QRect(main + spacing, 0, side, height));
    });
}

QWidget* wallpaperTile(const std::optional<Bytes>& jpeg) {
    // Decoded once here, so that a repaint only has to scale. Missing data and data that can't be
    // decoded both give a null image, for which the placeholder is painted.
    const QImage image = jpeg ? QImage::fromData(*jpeg, "JPEG") : QImage();
    return canvas([image](QPainter& painter, const QRectF& frame) {
        constexpr double radius = 14, symbolSize = 44;
        if (image.isNull()) {
            paintPlate(painter, frame, radius, QColor::fromRgbF(0.96F, 0.96F, 0.96F));
            const QPointF corner = frame.center() - QPointF(symbolSize, symbolSize) / 2;
            return paintSymbol(painter, {corner, QSizeF(symbolSize, symbolSize)}, "photo", Style::secondary);
        }
        const double scale = painter.device()->devicePixelRatioF();
        // Works in device pixels to stay sharp. A frame of 300 by 200 at scale 2 needs 600 by 400;
        // a picture of 1920 by 1200 is scaled to 640 by 400 to cover that, and 20 pixels are cut
        // from the left and right.
        const QSize pixels = (frame.size() * scale).toSize();
        const QImage filling = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QImage shown = filling.copy((filling.width() - pixels.width()) / 2, (filling.height() - pixels.height()) / 2,
                                    pixels.width(), pixels.height());
        // Without this the brush would take each pixel for a whole unit and show the picture too
        // large.
        shown.setDevicePixelRatio(scale);
        painter.setPen(Qt::NoPen);
        // A brush fills the rounded shape, which clips the corners with smooth edges. Its texture
        // starts at the painter's origin, so the frame has to start there too.
        painter.setBrush(shown);
        painter.drawRoundedRect(frame, radius, radius);
    });
}

QWidget* specification(Text title, Text value) {
    return row(8,
               {word(std::move(title), Fonts::caption, Style::secondary),
                label(std::move(value), Fonts::callout, Style::primary, Qt::AlignRight)},
               Qt::AlignTop);
}

QWidget* specificationsCard(const HostState& state) {
    // Has to be a reference: the callables below keep referring to what it names, and a local copy
    // would be gone when this function returns.
    const auto& summary = state.systemSummary;
    return settingsCard(
        {"Mac 사양", "Mac specifications", "Macの仕様", "Mac 规格"},
        {specification({"프로세서", "Processor", "プロセッサ", "处理器"}, [&] { return summary().cpu; }),
         specification({"CPU 코어", "CPU cores", "CPUコア", "CPU 核心"},
                       [&] { return std::to_string(summary().cores); }),
         specification({"메모리", "Memory", "メモリ", "内存"}, [&] { return summary().memory; }),
         specification({"저장 공간", "Storage", "ストレージ", "存储空间"}, [&] { return summary().storage; }),
         specification({"사용 가능", "Available", "空き容量", "可用空间"}, [&] { return summary().available; }),
         caption([&] { return summary().system; })});
}

QWidget* statusLabel(const ViewContext& context) {
    const auto text = [&] {
        const HostState& state = context.state;
        // A needed sign-in comes first here and in look, so text and symbol agree on it. After
        // that, a running host without a client reads as ready, one that isn't running shows its
        // status, and a connected one shows the device's name, or a general phrase if the device
        // isn't known.
        if (context.host.needsAppleSignIn()) return wire::message(wire::ConnectionProblem::accountSignIn);
        if (!state.connected()) return state.running() ? wire::L(readyForConnections) : state.status();
        const auto device = state.activeDevice();
        return device ? device->name
                      : wire::L("클라이언트 연결됨", "Client connected", "クライアントが接続中", "客户端已连接");
    };
    // The return type is spelled out because braced lists give a lambda nothing to deduce it from.
    const auto look = [&]() -> std::pair<const char*, QColor> {
        if (context.host.needsAppleSignIn()) return {"person.crop.circle.badge.exclamationmark", Style::orange};
        if (context.state.running()) return {"checkmark.circle.fill", Style::green};
        return {"clock", Style::secondary};
    };
    // Both lambdas hold a copy of look, which is a local of this function.
    return symbolLabel([look] { return look().first; }, text, Fonts::control, [look] { return look().second; });
}

QWidget* addressList(const std::vector<wire::ConnectionAddress>& addresses) {
    Widgets blocks;
    for (const wire::ConnectionAddress& address : addresses) {
        // The callables copy the address, since the list it came from may be replaced while they
        // are still in use.
        QWidget* value =
            column(4, {caption([address] { return address.title(); }), selectable(address.value, Fonts::code)});
        blocks.push_back(
            column(6, {row(12, {value, copyButton(address.value)}), caption([address] { return address.detail(); })}));
    }
    return column(16, blocks);
}

QWidget* connectionCard(const ViewContext& context, Action showDevices) {
    const auto& addresses = context.state.addresses;
    const auto registerDevice = [&context, showDevices] {
        // The devices section is chosen before registration begins.
        showDevices();
        context.host.beginRegistration();
    };
    return settingsCard(
        {"연결 정보", "Connection information", "接続情報", "连接信息"},
        {statusLabel(context),
         caption({"창을 닫아도 메뉴 막대에서 계속 연결할 수 있습니다.",
                  "Connections stay available in the menu bar after closing the window.",
                  "ウインドウを閉じても、メニューバーで引き続き接続できます。",
                  "关闭窗口后，仍可在菜单栏中保持连接。"}),
         shownIf([&] { return !addresses().empty(); }, following(std::cref(addresses), addressList)), divider(),
         enabledIf(
             std::cref(context.state.running),
             button({"새 기기 등록", "Register a new device", "新しいデバイスを登録", "注册新设备"}, registerDevice))});
}

}  // namespace

QWidget* overview(const ViewContext& context, Action showDevices) {
    // Read once, so the heading keeps this name for as long as the page exists. An empty name
    // becomes "Mac".
    const std::string name = context.host.desktop().machine->facts().name;
    QWidget* wallpaper = following(std::cref(context.state.wallpaperImage), wallpaperTile);
    return column(24, {label(name.empty() ? "Mac" : name, Fonts::title2),
                       overviewColumns(wallpaper, specificationsCard(context.state)),
                       connectionCard(context, std::move(showDevices))});
}

}  // namespace wendrel::ui
