#include "support/desktop_platform.h"

#include "platform/linux/linux_machine.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x265_compressor.h"
#include "platform/linux/x_screen_source.h"
#include "support/manual_queue.h"

namespace wendrel::bench {
namespace {

capture::CapturePlatform desktopPlatform() {
    // On a clock that stands still, one capture's encoder waits for the next for as long as the program runs.
    return {platform::makeLinuxMachine(), platform::makeRandrDisplays(), platform::makeXScreenSource(),
            platform::makePulseSystemAudioSource(),
            platform::makeX265Compressor(std::make_shared<test::ManualQueue>())};
}

}  // namespace

int measureOnDesktop(const std::function<void(test::Painter&, const capture::CapturePlatform&)>& measures) {
    const capture::CapturePlatform desktop = desktopPlatform();
    test::Painter painter;
    measures(painter, desktop);
    return 0;
}

}  // namespace wendrel::bench
