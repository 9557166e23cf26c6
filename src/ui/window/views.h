// The sections of the host window, and the cards and sheets that they share.
#pragma once

#include "ui/view_context.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/sheet.h"

namespace wendrel::ui {

QWidget* overview(const ViewContext& context, Action showDevices);
QWidget* registeredDevicesView(const ViewContext& context);
QWidget* settingsView(const ViewContext& context);
QWidget* aboutView(const ViewContext& context);

QWidget* accountSettingsView(const ViewContext& context);
QWidget* permissionRows(const ViewContext& context);
QWidget* updateSettings(const ViewContext& context);

Sheet* showSetup(const ViewContext& context, QWidget* over);
Sheet* showUpdateNotice(const ViewContext& context, QWidget* over);

}  // namespace wendrel::ui
