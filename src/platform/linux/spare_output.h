// Finds an output that nothing is plugged into, and gives it modes. For source files of this folder only.
#pragma once

#include "platform/display_configurator.h"
#include "platform/linux/randr.h"

namespace wendrel::platform {

struct SpareOutput {
    RROutput output;
    RRCrtc crtc;  // free, and able to drive the output
};

std::optional<SpareOutput> findSpareOutput(const XConnection& connection, const RandrResources& resources);

// Gives the first mode, or None when the server refused any.
RRMode addVirtualModes(XConnection& connection, RROutput output, const VirtualMonitorDescription& description);
// Once the output is off.
void removeVirtualModes(const XConnection& connection, RROutput output);

}  // namespace wendrel::platform
