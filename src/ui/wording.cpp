/*
 * Turns session, transfer, time and connection-check values into the words that the interface
 * shows. The status and title functions hand back all four translations, so that the caller can
 * pick the language later, while the countdown, date and check texts are settled through L at
 * once. Dates and times share one formatter, and their patterns are picked by language too.
 * Nothing is kept between calls, so a text made before a change of language has to be made again.
 */
#include "ui/wording.h"

#include <QDateTime>
#include <QLocale>

#include <fmt/format.h>

#include "wire/specifications.h"

namespace wendrel::ui {
namespace {

using wire::L;

// The locale is built from the app's resolved language, so month names and day halves match the
// texts around them. Fractions of a second are cut off, and the result is in local time.
std::string formatted(Date date, const std::string& pattern) {
    const QLocale locale(QString::fromStdString(wire::LanguagePreferences::shared().resolvedLanguage()));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(unixTime(date)));
    return locale.toString(time, QString::fromStdString(pattern)).toStdString();
}

// A negative count is shown as zero bytes.
std::string sizeText(std::int64_t bytes) {
    return wire::byteCountText(std::max<std::int64_t>(bytes, 0));
}

}  // namespace

wire::Translations pointerStatus(const wire::SessionMenuState& state) {
    using enum wire::PointerLockStatus;
    // A lock that is reported as held wins over the status word, which may say something else.
    // Without a status the pointer counts as off.
    switch (state.pointerLocked == true ? locked : state.pointerStatus.value_or(off)) {
    case requesting:
        return {"포인터 잠금 확인 중…", "Checking pointer lock…", "ポインタのロックを確認中…", "正在确认指针锁定…"};
    case locked: return {"현재 잠겨 있습니다", "Currently locked", "現在ロック中です", "当前已锁定"};
    case menu:
        return {"아이패드 메뉴 사용 중 · 일시 해제", "Temporarily released for iPad menu", "iPadのメニュー用に一時解除",
                "iPad 菜单打开时暂时释放"};
    case keyboard:
        return {"키보드 입력 중 · 일시 해제", "Temporarily released for keyboard input", "キーボード入力用に一時解除",
                "键盘输入时暂时释放"};
    case inactive:
        return {"아이패드 앱이 비활성 상태입니다", "iPad app is inactive", "iPadアプリが非アクティブです",
                "iPad 应用处于非活跃状态"};
    case noDevice:
        return {"아이패드 마우스·트랙패드를 확인하세요", "Check the iPad mouse or trackpad",
                "iPadのマウスまたはトラックパッドを確認", "请检查 iPad 的鼠标或触控板"};
    case failed:
        return {"잠기지 않음 · 다시 시도하세요", "Not locked · Please retry", "ロックできません · 再試行してください",
                "未锁定 · 请重试"};
    // Leaves the switch for the plain "unlocked" text, which also serves as the fallback.
    case off: break;
    }
    return {"현재 잠겨 있지 않습니다", "Currently unlocked", "現在ロックされていません", "当前未锁定"};
}

wire::Translations microphoneStatus(const wire::SessionMenuState& state) {
    // Permission is looked at before use, so a microphone marked as in use is still shown as
    // disabled while permission is not given.
    if (state.microphoneAllowed != true) {
        return {"아이패드 마이크 사용이 꺼져 있습니다", "iPad microphone is disabled", "iPadのマイクは無効です",
                "iPad 麦克风已禁用"};
    }
    if (state.microphone == true) {
        return {"Mac 앱에서 마이크 사용 중", "Microphone in use by a Mac app", "Macのアプリがマイクを使用中",
                "Mac 应用正在使用麦克风"};
    }
    return {"대기 중 · Mac 앱이 사용할 때만 녹음", "Standing by · records only when a Mac app uses it",
            "待機中 · Macアプリの使用時のみ録音", "待机中 · 仅在 Mac 应用使用时录音"};
}

wire::Translations transferTitle(const drive::USBTransferProgress& transfer) {
    using enum drive::USBTransferProgress::Phase;
    switch (transfer.phase) {
    case finishing: return {"저장 마무리 중…", "Finishing save…", "保存を完了しています…", "正在完成保存…"};
    case finished: return {"복사 완료", "Copy complete", "コピー完了", "复制完成"};
    case failed: return {"전송 중단됨", "Transfer interrupted", "転送が中断されました", "传输已中断"};
    case transferring: break;
    }
    // The direction matters only while data is moving, since the other phases have returned by
    // now.
    if (transfer.uploading) {
        return {"클라이언트로 복사 중", "Copying to client", "クライアントにコピー中", "正在复制到客户端"};
    }
    return {"Mac으로 복사 중", "Copying to Mac", "Macにコピー中", "正在复制到 Mac"};
}

std::string transferAmount(const drive::USBTransferProgress& transfer) {
    // When the total is not known, the confirmed amount stands alone, without the slash.
    return sizeText(transfer.confirmed) + (transfer.total ? " / " + sizeText(*transfer.total) : "");
}

double transferFraction(const drive::USBTransferProgress& transfer) {
    // An unknown or negative total becomes 0. The clamp then gives 0 and the divisor is 1, so the
    // result is 0 and not a division by zero. With 50 of 200 confirmed it is 0.25, and with 250 of
    // 200 it stays at 1.
    const auto total = static_cast<double>(std::max<std::int64_t>(transfer.total.value_or(0), 0));
    return std::clamp(static_cast<double>(transfer.confirmed), 0.0, total) / std::max(total, 1.0);
}

std::string countdownText(Seconds remaining) {
    // Cut down to whole seconds and never below zero: 65.9 s gives "1:05" and -3 s gives "0:00".
    // Minutes are not turned into hours, so 3600 s gives "60:00".
    const auto whole = static_cast<long>(std::max(remaining.count(), 0.0));
    return L("유효 시간 ", "Expires in ", "有効期間: ", "有效期：") + fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string dateText(Date date) {
    return formatted(date, L("yyyy년 M월 d일", "MMM d, yyyy", "yyyy年M月d日", "yyyy年M月d日"));
}

std::string timeText(Date date) {
    // In Qt's patterns AP stands for the half of the day and makes h count to twelve, so the
    // languages without it use H.
    return formatted(date, L("AP h:mm", "h:mm AP", "H:mm", "HH:mm"));
}

std::string dateAndTimeText(Date date) {
    return dateText(date) + L(" ", ", ", " ", " ") + timeText(date);
}

std::string directCheckSummary(const direct::DirectConnectionCheck::Report& report) {
    using enum direct::DirectConnectionCheck::State;
    // Registration that fails by itself has its own text, because saved devices can still connect.
    // If the server or UDP item did not pass either, the general text at the end is used.
    if (report.server == passed && report.udp == passed && report.registration == failed) {
        return L("저장된 기기는 연결할 수 있습니다. 새 기기 등록은 잠시 후 다시 확인하세요.",
                 "Saved devices are ready to connect. Check new-device registration again shortly.",
                 "保存済みのデバイスは接続できます。新しいデバイスの登録は、しばらくしてから再確認してください。",
                 "已保存的设备可以连接。请稍后再次检查新设备注册。");
    }
    if (report.passed()) {
        return L("준비 상태 확인을 통과했습니다. 다른 네트워크의 클라이언트에서 실제 연결을 확인하세요.",
                 "Readiness checks passed. Confirm the full connection from a client on another network.",
                 "準備状況の確認に合格しました。別のネットワークのクライアントから実際の接続を確認してください。",
                 "就绪检查已通过。请从其他网络上的客户端确认完整连接。");
    }
    return L("통과하지 못한 항목이 있습니다. 인터넷 연결과 직접 연결 설정을 확인한 뒤 다시 시도하세요.",
             "A check did not pass. Check your Internet connection and direct connection setting, then try again.",
             "確認できない項目があります。インターネット接続と直接接続の設定を確認して、もう一度お試しください。",
             "有检查项未通过。请检查互联网连接和直连设置，然后重试。");
}

}  // namespace wendrel::ui
