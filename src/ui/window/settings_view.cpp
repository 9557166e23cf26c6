/*
 * Builds the settings page as a column of cards, each made by its own function. Switches and
 * buttons read the host's published state and change it by calling the host model, so what they
 * show is the host's value and not one kept in the page. Controls that must not change during a
 * session go through one shared lock. Callbacks capture by reference only the context or things
 * reached through it, so these must outlive the page; locals and by-value parameters have to be
 * copied into them.
 */
#include "ui/window/views.h"
#include "ui/wording.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using Check = direct::DirectConnectionCheck;
using host::HostModel;
using host::HostState;
using wire::L;

// For what would disturb a running stream.
QWidget* locked(const HostState& state, QWidget* widget) {
    // Either condition is enough to disable the widget: a connected client, or a host that is busy
    // with no client yet. The state is captured by reference and read at each evaluation, so pass
    // the one from the context, not a temporary copy.
    return enabledIf([&] { return !state.connected() && !state.busy(); }, widget);
}

// The notice at the end reads the same settingsError as the registered devices page, so one error
// appears in both places.
QWidget* generalCard(const ViewContext& context) {
    const HostState& state = context.state;
    return settingsCard(
        {"일반", "General", "一般", "通用"},
        {languageSetting(),
         toggle({"로그인 시 실행", "Launch at login", "ログイン時に起動", "登录时启动"}, std::cref(state.launchAtLogin),
                context.calling(&HostModel::setLogin)),
         toggle({"창을 숨기고 메뉴 막대에서 시작", "Start in the menu bar with the window hidden",
                 "ウインドウを隠してメニューバーで起動", "启动时隐藏窗口，仅显示在菜单栏"},
                std::cref(state.launchHidden), context.calling(&HostModel::setLaunchHidden)),
         caption({"창을 닫아도 Wendrel은 메뉴 막대에 남아 있습니다. 종료하려면 전원 버튼을 사용하세요.",
                  "Closing the window keeps Wendrel in the menu bar. Use its power button to quit.",
                  "ウインドウを閉じてもWendrelはメニューバーに残ります。終了するには電源ボタンを使います。",
                  "关闭窗口后 Wendrel 仍保留在菜单栏中。如需退出，请使用其中的电源按钮。"}),
         notice(state.settingsError, Style::red)});
}

// Turns one probe's state into an icon and a word. It takes the plain state and nothing else, so
// directCheckRow can hand it to following as the builder.
QWidget* checkOutcome(Check::State state) {
    // Gives the icon and the word the same colour, so the two cannot disagree.
    const auto outcome = [](Text text, const char* name, QColor color) {
        return row(6, {symbol(name, 15, color), word(std::move(text), Fonts::callout, color)});
    };
    switch (state) {
    case Check::State::checking:
        return outcome({"확인 중", "Checking", "確認中", "正在检查"}, "ellipsis.circle", Style::secondary);
    case Check::State::passed:
        return outcome({"통과", "Passed", "正常", "已通过"}, "checkmark.circle.fill", Style::green);
    case Check::State::failed:
        return outcome({"확인되지 않음", "Not confirmed", "確認できません", "未能确认"}, "exclamationmark.circle",
                       Style::orange);
    // Leaves the switch for the neutral result below. With no default label, compilers that check
    // enum switches can warn when a new state has no case here.
    case Check::State::notChecked: break;
    }
    return outcome({"확인 전", "Not checked", "未確認", "未检查"}, "minus.circle", Style::secondary);
}

// The pointer to member selects which probe of the report the row shows, so one function serves
// all three rows. For example, &Check::Report::udp makes the row read the udp state from whatever
// report is current. The pointer is copied into the callback, while the state is referenced.
QWidget* directCheckRow(const HostState& state, Text title, Check::State Check::Report::*probe) {
    return row(8, {label(std::move(title), Fonts::callout),
                   following([&state, probe] { return state.directCheckReport().*probe; }, checkOutcome)});
}

QWidget* directCheck(const ViewContext& context) {
    const HostState& state = context.state;
    // Refers to the published value, not to a report. Each report() below reads the current one,
    // so a new check shows up without rebuilding the card.
    const auto& report = state.directCheckReport;
    // Guards both the time and the summary, which make sense only for a report that has finished.
    const auto completed = [&] { return report().completedAt.has_value(); };
    // A check can start only when the host is running, direct connections are enabled, no other
    // check is under way and no Apple sign-in is needed. Starting one therefore disables the
    // button by itself as soon as the report says it is running, and the spinner next to it
    // follows the same flag.
    const auto possible = [&] {
        return state.running() && state.directConnectionsEnabled() && !report().running() &&
               !context.host.needsAppleSignIn();
    };
    QWidget* start = button({"직접 연결 확인", "Check direct connection", "直接接続を確認", "检查直连"},
                            context.calling(&HostModel::checkDirectConnection));
    // Dereferences completedAt, so this text depends on a finished report; below it is placed
    // under the completed condition. Keep the two together when moving it.
    QWidget* time = word([&] { return timeText(*report().completedAt); }, Fonts::caption, Style::secondary);
    // The three probe rows stay visible in every state, while the summary appears only after
    // completion. Its colour is chosen separately from its text: secondary if the whole report
    // passed, orange otherwise.
    return column(
        16, {row(8, {enabledIf(possible, start), shownIf([&] { return report().running(); }, spinner()), spacer(),
                     shownIf(completed, time)}),
             directCheckRow(
                 state, {"저장된 기기 연결", "Saved-device connection", "保存済みデバイスの接続", "已保存设备的连接"},
                 &Check::Report::server),
             directCheckRow(state, {"새 기기 등록", "New-device registration", "新しいデバイスの登録", "新设备注册"},
                            &Check::Report::registration),
             directCheckRow(
                 state, {"인터넷 연결 경로", "Internet connection path", "インターネット接続経路", "互联网连接路径"},
                 &Check::Report::udp),
             shownIf(completed, caption([&] { return directCheckSummary(report()); },
                                        [&] { return report().passed() ? Style::secondary : Style::orange; }))});
}

QWidget* directCard(const ViewContext& context) {
    return settingsCard(
        {"인터넷 직접 연결 · 개발 중", "Internet direct · Development", "インターネット直接接続 · 開発中",
         "互联网直连 · 开发中"},
        {toggle({"등록된 기기의 직접 연결 허용", "Allow direct connections from registered devices",
                 "登録済みデバイスからの直接接続を許可", "允许已注册设备直连"},
                std::cref(context.state.directConnectionsEnabled),
                context.calling(&HostModel::setDirectConnectionsEnabled)),
         caption([] { return wire::guidance(wire::DeviceConnectionMethod::direct); }), divider(), directCheck(context),
         caption({"이 Mac이 직접 연결할 준비가 되었는지 확인합니다. 현재 세션은 유지됩니다. 완전히 확인하려면 다른 "
                  "네트워크에서 연결하세요.",
                  "Checks whether this Mac is ready for a direct connection. Your current session stays connected. For "
                  "a full check, connect from another network.",
                  "このMacが直接接続できる状態かを確認します。現在のセッションは維持されます。完全に確認するには、別の"
                  "ネットワークから接続してください。",
                  "检查这台 Mac 是否已准备好直连。当前会话不会断开。如需完整检查，请从其他网络连接。"})});
}

QWidget* displayPicker(const ViewContext& context) {
    const HostState& state = context.state;
    // Builds the titles afresh from the current displays at each evaluation, so a display that is
    // plugged in or removed shows up in the picker.
    const auto choices = [&] {
        Choices found;
        for (const host::DisplayChoice& display : state.displays()) {
            // The number of titles so far is the index this display is about to get, so this must
            // come before the push_back. With displays A, B and C and B selected, one title is
            // present when B is reached, and selected becomes 1. If no id matches, selected keeps
            // its initial value.
            if (display.id == state.selectedDisplay()) found.selected = static_cast<int>(found.titles.size());
            found.titles.push_back(display.name);
        }
        return found;
    };
    return picker({"디스플레이", "Display", "ディスプレイ", "显示器"}, choices, [&](std::size_t index) {
        // The list may have shrunk since the picker last drew it: index 2 with only two displays
        // left is ignored instead of reading past the end. The host is given the display's id, as
        // positions can change.
        if (index < state.displays().size()) context.host.selectDisplay(state.displays()[index].id);
    });
}

QWidget* screenCard(const ViewContext& context) {
    return settingsCard(
        {"화면", "Screen", "画面", "屏幕"},
        {displayPicker(context),
         toggle({"원격 화면에 창 그림자 표시", "Show window shadows in the remote screen",
                 "リモート画面にウインドウの影を表示", "在远程画面中显示窗口阴影"},
                std::cref(context.state.captureWindowShadows), context.calling(&HostModel::setCaptureWindowShadows)),
         caption({"화면 일부가 깜박이지 않게 하려면 꺼 두세요. 다음 연결부터 적용됩니다.",
                  "Keep this off to prevent partial flickering. Applies on the next connection.",
                  "部分的なちらつきを防ぐには、オフのままにしてください。次回の接続から適用されます。",
                  "保持关闭可避免画面局部闪烁。下次连接时生效。"}),
         caption({"여기서는 Mac의 기존 디스플레이를 선택합니다. 가상 디스플레이, 프레임 레이트, 화질은 저장된 Mac의 "
                  "‘Mac 설정’에서 변경하세요.",
                  "Select an existing Mac display here. For virtual display, frame rate and quality, open the saved "
                  "Mac’s ‘Mac settings’.",
                  "ここではMacの既存のディスプレイを選択します。仮想ディスプレイ、フレームレート、画質は、保存したMacの"
                  "「Macの設定」で変更します。",
                  "在此选择 Mac 现有的显示器。如需设置虚拟显示器、帧率和画质，请打开已保存 Mac 的「Mac 设置」。"})});
}

// Offers installation only while the given driver is missing, and locks the button during a
// session because installing interrupts audio. The output and microphone rows both end in the same
// installAudioDriver call; they differ in title and in the flag that hides them. That flag is
// captured by reference, so it has to be one that lives in the host state.
QWidget* installButton(const ViewContext& context, Text title, const Published<bool>& installed) {
    return shownIf([&] { return !installed(); },
                   locked(context.state, button(std::move(title), context.calling(&HostModel::installAudioDriver))));
}

Text installationState(std::string driver, const Published<bool>& installed) {
    // The name is copied because it is a parameter that ends with this call, while the returned
    // function lives on in a label. The flag is referenced so that the label follows it.
    return [driver, &installed] {
        // Each ending brings its own spacing: English gives "Wendrel Audio installed" with a
        // leading space, while the Japanese particle joins the name directly.
        return driver + (installed() ? L(" 설치됨", " installed", "はインストール済みです", " 已安装")
                                     : L(" 설치 필요", " needs installation", "のインストールが必要です", " 需要安装"));
    };
}

QWidget* outputDriverRow(const ViewContext& context) {
    const auto& installed = context.state.audioRouteInstalled;
    // Icon, wording, colour and button all read the same flag, so once the driver is installed the
    // row turns green and the button disappears together.
    return row(8, {symbolLabel([&] { return installed() ? "checkmark.circle.fill" : "speaker.badge.exclamationmark"; },
                               installationState("Wendrel Audio", installed), Fonts::body,
                               [&] { return installed() ? Style::green : Style::secondary; }),
                   installButton(context,
                                 {"Wendrel Audio 설치", "Install Wendrel Audio", "Wendrel Audioをインストール",
                                  "安装 Wendrel Audio"},
                                 installed)});
}

QWidget* audioCard(const ViewContext& context) {
    const HostState& state = context.state;
    // Only exclusive audio and the install buttons are locked here, so the rest of the card stays
    // usable during a session. The microphone has its own flag and its own button: with the output
    // driver present and the microphone missing, only the lower button is shown.
    return settingsCard(
        {"오디오", "Audio", "オーディオ", "音频"},
        {locked(state, toggle(wire::WendrelLabels::audioExclusive, std::cref(state.exclusiveAudio),
                              context.calling(&HostModel::setExclusiveAudio))),
         outputDriverRow(context),
         caption({"세션 중에는 Mac 출력을 Wendrel Audio로 전환하고 연결이 끊어지면 복원합니다. 드라이버를 설치하려면 "
                  "관리자 암호가 필요하며 소리가 잠시 끊깁니다.",
                  "Switches Mac output to Wendrel Audio during a session and restores it on disconnect. Driver "
                  "installation requires an administrator password and briefly interrupts audio.",
                  "セッション中はMacの出力をWendrel "
                  "Audioに切り替え、切断時に元に戻します。ドライバのインストールには管理者パスワードが必要で、音声が一"
                  "時的に途切れます。",
                  "会话期间将 Mac 的输出切换到 Wendrel Audio，断开后恢复。安装驱动需要管理员密码，并会短暂中断音频。"}),
         caption({"Wendrel 메뉴 막대의 ‘Mac 소리 재생’을 사용하세요. 출력을 따로 설정하는 앱에서는 시스템 기본값을 "
                  "선택하세요.",
                  "Use ‘Play Mac audio’ in the Wendrel menu bar. Apps with their own output setting should use the "
                  "system default.",
                  "Wendrelのメニューバーで「Macの音声を再生」を使用します。独自の出力設定があるアプリでは、システムのデ"
                  "フォルトを選んでください。",
                  "请使用 Wendrel 菜单栏中的「播放 Mac 声音」。有独立输出设置的应用请选择系统默认设备。"}),
         notice(state.audioRouteError, Style::orange), divider(),
         symbolLabel("mic", installationState("Wendrel Microphone", state.microphoneInstalled), Fonts::body,
                     Style::primary),
         installButton(context,
                       {"오디오 및 마이크 드라이버 설치", "Install audio and microphone drivers",
                        "オーディオとマイクのドライバをインストール", "安装音频和麦克风驱动"},
                       state.microphoneInstalled),
         caption({"Wendrel 메뉴 막대에서 연결된 기기의 마이크를 켜세요. Mac 앱이 Wendrel Microphone을 사용할 때만 "
                  "녹음하며, 연결이 끊어지면 이전 입력으로 복원합니다. 입력 기기가 고정된 앱에서는 Wendrel "
                  "Microphone을 선택하세요.",
                  "Enable the connected device’s microphone in the Wendrel menu bar. Records only while a Mac app uses "
                  "Wendrel Microphone; disconnect restores the previous input. Select Wendrel Microphone in apps with "
                  "a fixed input device.",
                  "Wendrelのメニューバーで接続中のデバイスのマイクをオンにします。MacのアプリがWendrel "
                  "Microphoneを使う間だけ録音し、切断すると元の入力に戻ります。入力装置が固定のアプリではWendrel "
                  "Microphoneを選んでください。",
                  "请在 Wendrel 菜单栏中启用已连接设备的麦克风。仅在 Mac 应用使用 Wendrel Microphone "
                  "时录音，断开后恢复之前的输入。在使用固定输入设备的应用中，请选择 Wendrel Microphone。"})});
}

QWidget* virtualDisplayCard(const ViewContext& context) {
    const HostState& state = context.state;
    // One button serves both directions, so its title is computed from virtualActive each time. It
    // names what a click will do, not the present state: with a virtual display active it offers
    // removal.
    const auto toggleTitle = [&] {
        return state.virtualActive()
                   ? L("가상 디스플레이 제거", "Remove virtual display", "仮想ディスプレイを削除", "移除虚拟显示器")
                   : L("가상 디스플레이 생성", "Create virtual display", "仮想ディスプレイを作成", "创建虚拟显示器");
    };
    // Mirroring can be changed only while automatic virtual displays are on. Turning those off
    // disables the mirroring switch but does not touch its stored value here. The manual button is
    // locked during a session, whereas the two switches stay available.
    return settingsCard(
        wire::WendrelLabels::virtualSection,
        {toggle(wire::WendrelLabels::autoVirtual, std::cref(state.automaticVirtual),
                context.calling(&HostModel::setAutomaticVirtual)),
         enabledIf(std::cref(state.automaticVirtual),
                   toggle({"Mac 모니터에 세션 미러링", "Mirror the session on Mac monitors",
                           "セッションをMacのモニタにミラーリング", "在 Mac 显示器上镜像会话"},
                          std::cref(state.mirrorHardware), context.calling(&HostModel::setMirrorHardware))),
         caption({"연결할 때 가상 디스플레이를 만들고 연결이 끊어지면 원래 배치로 복원합니다. macOS ‘디스플레이 → "
                  "Wendrel Retina’에서 변경한 내용은 클라이언트, 프로필, 화면 방향별로 저장됩니다.",
                  "Creates a virtual display on connection and restores the original layout on disconnect. Changes in "
                  "macOS ‘Displays → Wendrel Retina’ are saved per client, profile and orientation.",
                  "接続時に仮想ディスプレイを作成し、切断時に元の配置に戻します。macOSの「ディスプレイ → Wendrel "
                  "Retina」での変更は、クライアント、プロファイル、向きごとに保存されます。",
                  "连接时创建虚拟显示器，断开后恢复原有布局。在 macOS「显示器 → Wendrel "
                  "Retina」中所做的更改会按客户端、配置和方向分别保存。"}),
         button({"macOS 디스플레이 설정 열기", "Open macOS Displays settings", "macOSのディスプレイ設定を開く",
                 "打开 macOS 显示器设置"},
                [&] { context.open("x-apple.systempreferences:com.apple.Displays-Settings.extension"); }),
         locked(state, button(toggleTitle, context.calling(&HostModel::toggleVirtual))),
         caption({"연결할 때는 클라이언트에 저장된 Mac의 미러링 설정이 우선합니다.",
                  "The saved Mac’s mirroring setting on the client takes priority when connecting.",
                  "接続時は、クライアントに保存されたMacのミラーリング設定が優先されます。",
                  "连接时，优先使用客户端上已保存 Mac 的镜像设置。"}),
         caption({"macOS의 비공개 기능을 사용하므로 OS 버전에 따라 동작이 다를 수 있습니다.",
                  "Uses a private macOS feature; behavior may vary between OS versions.",
                  "macOSの非公開機能を使用するため、OSのバージョンによって動作が異なる場合があります。",
                  "使用了 macOS 的非公开功能，行为可能因系统版本而异。"})});
}

}  // namespace

QWidget* settingsView(const ViewContext& context) {
    // Wrapping the label in a function has its text looked up when the button needs it, not once
    // while the page is built.
    QWidget* quit = button([] { return wire::WendrelLabels::quit(); }, context.quit, {.role = Role::destructive});
    // The arguments are finished widgets, so directCard is built even where direct connections are
    // not configured, and shownIf only decides whether it is seen. The screen card is locked as a
    // whole, so a control added to it is covered automatically; in the audio and virtual display
    // cards each control needs its own lock. The permission rows are the same ones the setup sheet
    // uses, so a change to them affects both.
    return column(
        20,
        {generalCard(context), shownIf([&] { return context.host.directConfigured(); }, directCard(context)),
         notice(context.state.networkWarning, Style::orange),
         settingsCard({"시스템 권한", "System permissions", "システムの権限", "系统权限"}, {permissionRows(context)}),
         locked(context.state, screenCard(context)), audioCard(context), virtualDisplayCard(context),
         settingsCard({"연결 및 앱", "Connection and app", "接続とアプリ", "连接与应用"}, {quit})});
}

}  // namespace wendrel::ui
