/*
 * Shows update settings and the notice for a new release, both driven by the updates object in the
 * context. That object does the checking and publishes its progress and result; the code here
 * turns them into text and opens the release page on request. Wording and page address are read
 * when needed, so both places follow the latest result.
 */
#include "ui/window/views.h"
#include "updates/app_updates.h"

namespace wendrel::ui {
namespace {

using updates::AppUpdates;
using wire::L;

std::string versionWords(const AppUpdates& updates) {
    // The first call gets the published value, the second reads the release in it. With no release
    // the version part stays empty, so the text is still valid: "Version 2.1" with one, "Version "
    // without.
    const auto& release = updates.available()();
    return L("버전 ", "Version ", "バージョン ", "版本 ") + (release ? release->version : "");
}

void openRelease(const ViewContext& context) {
    // Looks the address up at the click, not when the button is built, and does nothing if there
    // is none.
    if (const auto url = context.updates.availableURL()) context.open(*url);
}

}  // namespace

QWidget* updateSettings(const ViewContext& context) {
    AppUpdates& updates = context.updates;
    QWidget* check =
        button({"업데이트 확인", "Check for updates", "アップデートを確認", "检查更新"}, [&] { updates.check(); });
    // The title is computed from the current release, for example "Version 2.1 download". Further
    // down the button is shown only while an address exists, so the title without a number stays
    // out of sight.
    QWidget* download =
        button([&] { return versionWords(updates) + L(" 다운로드", " download", " ダウンロード", " 下载"); },
               [&] { openRelease(context); }, {.role = Role::link, .padding = 6});
    return settingsCard(
        {"업데이트", "Updates", "アップデート", "更新"},
        {toggle({"자동으로 업데이트 확인", "Automatically check for updates", "アップデートを自動的に確認",
                 "自动检查更新"},
                std::cref(updates.automatic()), [&](bool automatic) { updates.setAutomatic(automatic); }),
         row(8, {enabledIf([&] { return !updates.checking()(); }, check),
                 shownIf(std::cref(updates.checking()), spinner()),
                 shownIf([&] { return updates.availableURL().has_value(); }, download), spacer()}),
         shownIf([&] { return !updates.message().empty(); },
                 label([&] { return updates.message(); }, Fonts::callout, WendrelStyle::secondary)),
         caption({"하루에 한 번 새 버전을 확인합니다. 알림은 원격 세션이 끝난 뒤에 표시됩니다. 자동으로 설치하거나 "
                  "세션을 종료하지 않습니다.",
                  "Checks for a new version once a day. Notices wait until your remote session ends. Nothing is "
                  "installed and no session is ended automatically.",
                  "1日に1回、新しいバージョンを確認します。通知はリモートセッションの終了後に表示されます。自動でインス"
                  "トールしたり、セッションを終了したりすることはありません。",
                  "每天检查一次新版本。通知会在远程会话结束后显示。不会自动安装任何内容，也不会自动结束会话。"})});
}

Sheet* showUpdateNotice(const ViewContext& context, QWidget* over) {
    AppUpdates& updates = context.updates;
    // Passed on as a function so the version is read when the text is needed. The Korean ending
    // starts without a space because its particle attaches to the version.
    const auto message = [&] {
        return versionWords(updates) + L("을 사용할 수 있습니다. 개선 사항을 확인하고 업데이트해 주세요.",
                                         " is available. Review the improvements and update when ready.",
                                         " が利用可能です。改善内容を確認してアップデートしてください。",
                                         " 已可用。请查看改进内容并更新。");
    };
    // Marks the release as notified whether or not a page can be opened. The Later button sets the
    // same mark, so either answer counts as having seen the notice.
    const auto view = [&] {
        updates.markNotified();
        openRelease(context);
    };
    return showAlert(over, {"Wendrel 업데이트", "Wendrel update", "Wendrelのアップデート", "Wendrel 更新"}, message,
                     {{{"나중에", "Later", "あとで", "稍后"}, Role::bordered, [&] { updates.markNotified(); }},
                      {{"업데이트 보기", "View update", "アップデートを見る", "查看更新"}, Role::prominent, view}});
}

}  // namespace wendrel::ui
