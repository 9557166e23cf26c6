// What the popover and its session card are both made of.
#pragma once

#include "ui/view_context.h"
#include "ui/widgets/controls.h"

namespace wendrel::ui {

wire::ClientDeviceKind deviceKind(const host::HostState& state);
std::string inTrayWording(const host::HostState& state, const wire::Translations& text);
Text trayText(const host::HostState& state, wire::Translations text);

QWidget* toggleRow(Text title, std::string symbolName, QWidget* accessory);
// A caption in line with the title of the row above it.
QWidget* rowCaption(Text text);
QWidget* privacyRow(const ViewContext& context);
QWidget* sessionCard(const ViewContext& context);

}  // namespace wendrel::ui
