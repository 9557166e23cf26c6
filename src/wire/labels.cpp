#include "wire/labels.h"

#include <algorithm>

#include "base/text.h"

namespace wendrel::wire {
namespace {

std::string networkNameOf(platform::InterfaceKind kind) {
    if (kind == platform::InterfaceKind::wiFi) return "Wi-Fi";
    if (kind == platform::InterfaceKind::ethernet) return L("이더넷", "Ethernet", "Ethernet", "以太网");
    return {};
}

}  // namespace

ClientDeviceKind clientDeviceKind(std::string_view model) {
    return model == "Mac" || model.starts_with("Mac (") ? ClientDeviceKind::mac : ClientDeviceKind::iPad;
}

std::string symbol(ClientDeviceKind kind) {
    return kind == ClientDeviceKind::mac ? "laptopcomputer" : "ipad";
}

std::string text(ClientDeviceKind kind, const Translations& translations, std::string_view language) {
    static constexpr std::pair<std::string_view, std::string_view> macWording[] = {{"아이패드", "Mac"},
                                                                                   {"iPad", "Mac"},
                                                                                   {"길게 누르", "오른쪽 클릭하"},
                                                                                   {"Long-press", "Right-click"},
                                                                                   {"long-press", "right-click"},
                                                                                   {"長押し", "右クリック"},
                                                                                   {"长按", "右键点按"}};
    std::string chosen = translations.in(language);
    if (kind == ClientDeviceKind::mac) {
        for (const auto& [from, to] : macWording) chosen = replacing(chosen, from, to);
    }
    return chosen;
}

std::string WendrelLabels::audioExclusive() {
    return L("원격 세션 중에는 클라이언트에서만 소리 재생", "Play audio only on the client during remote sessions",
             "リモートセッション中はクライアントでのみ音声を再生", "远程会话期间仅在客户端播放声音");
}

std::string WendrelLabels::autoVirtual() {
    return L("클라이언트 화면에 자동으로 맞춤", "Automatically match the client display",
             "クライアントのディスプレイに自動で合わせる", "自动匹配客户端显示器");
}

std::string WendrelLabels::microphone(std::string_view language, ClientDeviceKind device) {
    return text(device, {"아이패드 마이크", "iPad microphone", "iPadのマイク", "iPad 麦克风"}, language);
}

std::string WendrelLabels::newCode() {
    return L("새 코드", "New code", "新しいコード", "新代码");
}

std::string WendrelLabels::playAudio(std::string_view language) {
    return AppLanguage::text("Mac 소리 재생", "Play Mac audio", "Macの音声を再生", "播放 Mac 声音", language);
}

std::string WendrelLabels::quit() {
    return quit(LanguagePreferences::shared().resolvedLanguage());
}

std::string WendrelLabels::quit(std::string_view language) {
    return AppLanguage::text("Wendrel 완전히 종료", "Quit Wendrel", "Wendrelを終了", "完全退出 Wendrel", language);
}

std::string WendrelLabels::registeredDevices() {
    return L("등록된 기기", "Registered devices", "登録済みデバイス", "已注册设备");
}

std::string WendrelLabels::registerIPad() {
    return L("기기 등록", "Register a device", "デバイスを登録", "注册设备");
}

std::string WendrelLabels::settings() {
    return L("설정", "Settings", "設定", "设置");
}

std::string WendrelLabels::virtualSection() {
    return L("실험 기능 · 가상 Retina 디스플레이", "Experimental · Virtual Retina display",
             "実験的機能 · 仮想Retinaディスプレイ", "实验性 · 虚拟 Retina 显示器");
}

std::string guidance(DeviceConnectionMethod method) {
    switch (method) {
    case DeviceConnectionMethod::automatic:
        return L("같은 네트워크에 있는 Mac을 자동으로 찾습니다.", "Finds Macs on the same network automatically.",
                 "同じネットワーク上のMacを自動で検出します。", "自动查找同一网络中的 Mac。");
    case DeviceConnectionMethod::tailscale:
        return L("두 기기를 같은 VPN에 연결하고 Mac의 VPN 주소를 입력하세요.",
                 "Connect both devices to the same VPN and enter the Mac’s VPN address.",
                 "両方のデバイスを同じVPNに接続し、MacのVPNアドレスを入力してください。",
                 "请将两台设备连接到同一 VPN，并输入 Mac 的 VPN 地址。");
    case DeviceConnectionMethod::portForwarding:
        return L("공유기에서 TCP 49499와 UDP 49500–49503을 Mac으로 전달하고 공인 주소를 입력하세요.",
                 "Forward TCP 49499 and UDP 49500–49503 to the Mac on your router, and enter its public address.",
                 "ルーターでTCP 49499とUDP 49500–49503をMacに転送し、グローバルアドレスを入力してください。",
                 "请在路由器上将 TCP 49499 和 UDP 49500–49503 转发到 Mac，并输入公网地址。");
    case DeviceConnectionMethod::direct: break;
    }
    return L("먼저 Mac의 등록 코드와 암호를 입력하세요. 등록한 뒤 Mac을 선택하면 연결됩니다.",
             "First enter the Mac’s registration code and password. After registration, select the Mac to connect.",
             "最初にMacの登録コードとパスワードを入力してください。登録後はMacを選ぶと接続できます。",
             "请先输入 Mac 的注册码和密码。注册后，选择该 Mac 即可连接。");
}

std::vector<ConnectionAddress> ConnectionAddress::list(const std::vector<platform::InterfaceAddress>& interfaces) {
    std::vector<ConnectionAddress> addresses;
    for (const platform::InterfaceAddress& entry : interfaces) {
        if (entry.address == "127.0.0.1") continue;
        addresses.push_back(
            {entry.address, entry.interface, networkNameOf(entry.kind), entry.kind == platform::InterfaceKind::vpn});
    }
    std::ranges::stable_sort(addresses, {},
                             [](const ConnectionAddress& address) { return std::pair(address.kind(), address.value); });
    return addresses;
}

ConnectionAddress::Kind ConnectionAddress::kind() const {
    if (tunnel) return Kind::vpn;
    if (value.starts_with("169.254.")) return Kind::automatic;
    return value.find(':') == std::string::npos ? Kind::local : Kind::other;
}

std::string ConnectionAddress::title() const {
    switch (kind()) {
    case Kind::vpn: return "VPN IP";
    case Kind::automatic:
        return L("자체 할당 IP · 직접 연결", "Self-assigned IP · direct connection", "自己割り当てIP · 直接接続",
                 "自分配 IP · 直接连接");
    case Kind::other: return L("네트워크 IP", "Network IP", "ネットワークIP", "网络 IP");
    case Kind::local: break;
    }
    if (!networkName.empty()) return networkName + " IP";
    return L("로컬 네트워크 IP", "Local network IP", "ローカルネットワークIP", "本地网络 IP");
}

std::string ConnectionAddress::detail() const {
    switch (kind()) {
    case Kind::vpn:
        return L("두 기기를 같은 VPN에 연결하고 기기 간 통신을 허용하세요.",
                 "Connect both devices to the same VPN with communication between devices allowed.",
                 "両方のデバイスを同じVPNに接続し、デバイス間の通信を許可してください。",
                 "请将两台设备连接到同一 VPN，并允许设备之间通信。");
    case Kind::automatic:
        return L("USB나 Thunderbolt 같은 직접 연결 또는 자체 할당 네트워크에서만 사용하세요.",
                 "Use only on the same direct link, such as USB or Thunderbolt, or self-assigned network.",
                 "USBやThunderboltなどの同じ直接接続、または自己割り当てネットワークでのみ使用してください。",
                 "仅在同一直连链路（如 USB 或雷雳）或自分配网络中使用。");
    case Kind::other:
        return L("이 주소에 접근할 수 있는 네트워크에서 사용하세요.", "Use from a network that can reach this address.",
                 "このアドレスに到達できるネットワークから使用してください。", "请在可以访问此地址的网络中使用。");
    case Kind::local: break;
    }
    return L("같은 공유기나 로컬 네트워크에 있는 아이패드 또는 Mac에서 사용하세요.",
             "Use from an iPad or Mac on the same router or local network.",
             "同じルーターまたはローカルネットワーク上のiPadかMacから使用してください。",
             "请在同一路由器或本地网络中的 iPad 或 Mac 上使用。");
}

}  // namespace wendrel::wire
