// The content of the popover. During a session it speaks the client's language and names the client's kind of device.
#pragma once

#include "ui/view_context.h"

namespace wendrel::ui {

inline constexpr int trayViewWidth = 304;

QWidget* trayView(const ViewContext& context, Action openWindow);

}  // namespace wendrel::ui
