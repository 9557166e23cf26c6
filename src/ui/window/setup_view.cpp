/*
 * Builds the permission rows and the first setup sheet around them. Each row pairs an explanation
 * with a button that leads to the matching system setting, and the two rows with a published
 * permission flag also show whether it is granted. The same rows appear on the settings page, so
 * they take everything from the context and know nothing of the sheet. The sheet adds the two ways
 * to complete setup, one of which waits for the permissions.
 */
#include <QShortcut>

#include "ui/window/views.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using host::HostModel;

// The plain form of a row, without a status icon. It serves directly for the local network, for
// which no published flag is used here, and as the right-hand part of permissionRow.
QWidget* settingRow(Text title, Text detail, Action openSettings) {
    QWidget* open = button({"설정 열기", "Open Settings", "設定を開く", "打开设置"}, std::move(openSettings));
    return row(12, {column(4, {label(std::move(title)), caption(std::move(detail))}), open});
}

QWidget* permissionRow(Text title, const Published<bool>& allowed, Text detail, Action request) {
    // Symbol and colour each read the flag anew, so the row changes once the host publishes a new
    // value, with no rebuild.
    QWidget* state = symbol([&] { return allowed() ? "checkmark.circle.fill" : "exclamationmark.circle"; }, 20,
                            [&] { return allowed() ? Style::green : Style::orange; });
    // An icon says nothing to a screen reader, and its colour is lost on some users, so the state
    // is also given in words. The callback uses only the flag, which leaves the texts free to be
    // moved into the row below.
    named(
        [&] {
            return allowed() ? wire::L("허용됨", "Allowed", "許可済み", "已允许")
                             : wire::L("허용되지 않음", "Not allowed", "未許可", "未允许");
        },
        state);
    return row(12, {state, settingRow(std::move(title), std::move(detail), std::move(request))});
}

}  // namespace

// The first two buttons ask the host model to request their permission, while the local network
// button opens its privacy pane directly. The last button has the host read the permissions again,
// for changes made in System Settings meanwhile.
QWidget* permissionRows(const ViewContext& context) {
    return column(
        14,
        {permissionRow(
             {"손쉬운 사용", "Accessibility", "アクセシビリティ", "辅助功能"}, context.state.inputAllowed,
             {"이 Mac의 ‘시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용’에서 Wendrel을 허용하세요.",
              "Allow Wendrel in ‘System Settings → Privacy & Security → Accessibility’ on this Mac.",
              "このMacの「システム設定 → プライバシーとセキュリティ → アクセシビリティ」でWendrelを許可してください。",
              "请在这台 Mac 的「系统设置 → 隐私与安全性 → 辅助功能」中允许 Wendrel。"},
             context.calling(&HostModel::requestInputPermission)),
         divider(),
         permissionRow(
             {"화면 및 시스템 오디오 녹음", "Screen & System Audio Recording", "画面収録とシステムオーディオ録音",
              "录屏与系统录音"},
             context.state.screenAllowed,
             {"이 Mac의 ‘시스템 설정 → 개인정보 보호 및 보안 → 화면 및 시스템 오디오 녹음’에서 Wendrel을 허용하세요.",
              "Allow Wendrel in ‘System Settings → Privacy & Security → Screen & System Audio Recording’ on this Mac.",
              "このMacの「システム設定 → プライバシーとセキュリティ → "
              "画面収録とシステムオーディオ録音」でWendrelを許可してください。",
              "请在这台 Mac 的「系统设置 → 隐私与安全性 → 录屏与系统录音」中允许 Wendrel。"},
             context.calling(&HostModel::requestScreenPermission)),
         divider(),
         settingRow({"로컬 네트워크", "Local Network", "ローカルネットワーク", "本地网络"},
                    {"이 Mac의 ‘시스템 설정 → 개인정보 보호 및 보안 → 로컬 네트워크’에서 Wendrel을 허용하세요.",
                     "Allow Wendrel in ‘System Settings → Privacy & Security → Local Network’ on this Mac",
                     "このMacの「システム設定 → プライバシーとセキュリティ → "
                     "ローカルネットワーク」でWendrelを許可してください。",
                     "请在这台 Mac 的「系统设置 → 隐私与安全性 → 本地网络」中允许 Wendrel。"},
                    [&] { context.host.openPrivacy("Privacy_LocalNetwork"); }),
         caption({"권한을 변경한 뒤에는 Wendrel을 다시 시작하세요. 손쉬운 사용이 인식되지 않으면 기존 항목을 ‘현재 "
                  "Wendrel 앱 보기’에 표시되는 앱으로 바꾸세요.",
                  "Restart Wendrel after changing permissions. If Accessibility is not recognized, replace the old "
                  "entry with the app shown by ‘Show current Wendrel app’.",
                  "権限を変更したらWendrelを再起動してください。アクセシビリティが認識されない場合は、古い項目を「現在"
                  "のWendrelアプリを表示」で表示されるアプリに置き換えてください。",
                  "更改权限后请重新启动 Wendrel。如果未识别辅助功能权限，请用「显示当前 Wendrel "
                  "应用」所显示的应用替换旧条目。"}),
         caption({"Mac의 ‘시스템 설정 → 키보드 → 키보드 단축키 → 입력 소스’에서 이전 입력 소스 단축키를 Control + "
                  "Space로 설정하세요. Wendrel의 언어 전환과 클라이언트의 Caps Lock이 이 단축키를 사용합니다.",
                  "Set the previous input source shortcut to Control + Space in Mac ‘System Settings → Keyboard → "
                  "Keyboard Shortcuts → Input Sources’. Wendrel’s language switch and the client’s Caps Lock use it.",
                  "Macの「システム設定 → キーボード → キーボードショートカット → "
                  "入力ソース」で、前の入力ソースのショートカットをControl + "
                  "Spaceに設定してください。Wendrelの言語切り替えとクライアントのCaps Lockが使用します。",
                  "请在 Mac 的「系统设置 → 键盘 → 键盘快捷键 → 输入法」中，将上一个输入法的快捷键设为 Control + "
                  "Space。Wendrel 的语言切换和客户端的 Caps Lock 会使用该快捷键。"}),
         button(
             {"현재 Wendrel 앱 보기", "Show current Wendrel app", "現在のWendrelアプリを表示", "显示当前 Wendrel 应用"},
             [&] { context.open(programFolder()); }),
         button({"권한 다시 확인", "Check permissions again", "権限を再確認", "重新检查权限"},
                context.calling(&HostModel::refreshPermissions))});
}

Sheet* showSetup(const ViewContext& context, QWidget* over) {
    const Text title{"Wendrel 설정하기", "Set up Wendrel", "Wendrelをセットアップ", "设置 Wendrel"};
    const Text purpose{"원격 연결에 필요한 권한을 설정하세요.", "Set the permissions needed for remote connections.",
                       "リモート接続に必要な権限を設定します。", "请设置远程连接所需的权限。"};
    // Both buttons of the sheet run this same action, so setting up later counts as completing
    // setup too. The difference lies only in when each can be clicked.
    const Action complete = context.calling(&HostModel::completeSetup);
    auto* sheet = new Sheet(over, title);
    // Leaves the choice to the two buttons, so that the sheet does not go away without
    // completeSetup being called.
    sheet->dismissible = false;
    // The sheet blocks the window's own shortcut.
    (new QShortcut(Qt::CTRL | Qt::Key_Q, sheet, context.quit))->setAutoRepeat(false);
    // Done needs both input and screen permission: with one granted and the other missing it stays
    // disabled, and only the later button works. The local network does not count, as its row
    // carries no state. The condition is read again as the flags change, so Done can become
    // available while the sheet is open.
    const Widgets content{
        row(14, {mark(52), column(2, {label(title, Fonts::title2), label(purpose, Fonts::body, Style::secondary)})}),
        languageSetting(),
        settingsCard({"필요한 권한", "Required permissions", "必要な権限", "所需权限"}, {permissionRows(context)}),
        row(8,
            {button({"나중에 설정", "Set up later", "あとで設定", "稍后设置"}, complete), spacer(),
             enabledIf([&] { return context.state.inputAllowed() && context.state.screenAllowed(); },
                       button({"완료", "Done", "完了", "完成"}, complete, {.role = Role::prominent, .padding = 20}))})};
    sheet->present(padded(28, column(22, content)), 620);
    return sheet;
}

}  // namespace wendrel::ui
