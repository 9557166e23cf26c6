// The texts that are chosen by a rule or put together from values.
#pragma once

#include "base/clock.h"
#include "direct/direct_connection_check.h"
#include "drive/share_info.h"
#include "wire/language.h"
#include "wire/session_menu.h"

namespace wendrel::ui {

inline constexpr wire::Translations readyForConnections{
    "클라이언트 연결을 기다리고 있습니다.", "Ready for client connections.", "クライアントの接続を待機しています。",
    "已准备好接受客户端连接。"};

// For the popover, which chooses the language and the kind of device.
wire::Translations pointerStatus(const wire::SessionMenuState& state);
wire::Translations microphoneStatus(const wire::SessionMenuState& state);
wire::Translations transferTitle(const drive::USBTransferProgress& transfer);
std::string transferAmount(const drive::USBTransferProgress& transfer);
double transferFraction(const drive::USBTransferProgress& transfer);

// These are in the language of the interface, not in the system's.
std::string countdownText(Seconds remaining);
std::string dateText(Date date);
std::string timeText(Date date);
std::string dateAndTimeText(Date date);
std::string directCheckSummary(const direct::DirectConnectionCheck::Report& report);

}  // namespace wendrel::ui
