// Which display is shared, and the virtual monitor: the automatic one that a session gets in the shape of its
// client's screen, or the one that the user makes by hand.
#pragma once

#include "base/task.h"
#include "capture/virtual_display.h"
#include "host/host_context.h"
#include "wire/display.h"

namespace wendrel::host {

class DisplaySetup {
public:
    explicit DisplaySetup(const HostContext& context);

    // The displays have been rearranged, so whatever depends on them should be looked at again.
    std::function<void()> onRearranged;

    // Publishes the displays, and selects the main one if the selected one has gone.
    void refresh();
    void toggleVirtual();

    // Gives a valid profile the identifier of its registered client, and carries over what was remembered under
    // the one that it came with.
    wire::ClientDisplayProfile adoptProfile(wire::ClientDisplayProfile profile, const Uuid& clientID);

    void setWideColor(bool wide) { virtualDisplay_.wideColor = wide; }
    // On return the monitor is the selected display. However far this gets, `endAutomaticDisplay` undoes it.
    Task<> prepareAutomaticDisplay(wire::ClientDisplayProfile profile, bool mirror);
    bool hasAutomaticDisplay() const { return automatic_.has_value(); }
    // Until this is called the monitor may be in a mode that nobody chose, which is not worth remembering.
    void startRememberingMode();
    void rememberAutomaticDisplay();
    void endAutomaticDisplay();

    // Also the one made by hand.
    void removeVirtualDisplay();

private:
    struct Automatic {
        std::string profileKey;
        platform::DisplayID selectedBefore;
        bool canSaveMode = false;
    };

    std::optional<platform::DisplayMode> currentMode() const;
    bool offers(const wire::DisplayModeSnapshot& mode) const;
    Task<> createMonitor(wire::ClientDisplayProfile profile, wire::DisplayModeSnapshot mode);
    Task<> selectMode(wire::DisplayModeSnapshot mode, double rate);

    HostContext context_;
    capture::WNVirtualDisplay virtualDisplay_;
    std::optional<Automatic> automatic_;
    Timer selectManualMonitor_;
};

}  // namespace wendrel::host
