// Carries a ScreenLayout to and from the X server. For source files of this folder only.
#pragma once

#include "platform/linux/randr.h"
#include "platform/linux/screen_layout.h"

namespace wendrel::platform {

// Empty without RandR.
ScreenLayout readLayout(const XConnection& connection);
// Gives 0, or the X error after putting the old layout back. Other clients see no step in between.
int applyLayout(XConnection& connection, const ScreenLayout& layout);

void setMode(CrtcLayout& crtc, const XRRModeInfo& mode);
// Not every driver can.
bool canScale(XConnection& connection, const CrtcLayout& crtc);

}  // namespace wendrel::platform
