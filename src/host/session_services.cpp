/*
 * Builds the host's long-lived collaborators from one context, so they share its main queue and
 * desktop. Diagnostics start switched off, and a session turns them on or off again for itself as
 * it begins.
 */
#include "host/session_services.h"

namespace wendrel::host {

// In the initializers, `context` is the parameter; members are built in the order the header
// declares them.
SessionServices::SessionServices(const HostContext& context, const Uuid& hostID, bool fixedPorts)
    : context(context),
      fixedPorts(fixedPorts),
      audio(context),
      privacy(context),
      displays(context),
      drive(context),
      preview(context, hostID),
      diagnostics(std::make_shared<diagnostics::StreamDiagnosticStore>(
          context.desktop.folders.applicationSupport / "WendrelHostDiagnostics",
          context.desktop.folders.caches / "WendrelHostDiagnosticExports")),
      input(context.queue, *context.desktop.eventPoster, *context.desktop.cursor, *context.desktop.displays),
      cursor(context.queue, *context.desktop.cursor, *context.desktop.displays),
      clipboard(context.queue, context.desktop.pasteboard),
      activity(context.queue, context.desktop.power) {
    // Nothing is recorded except in a session that asks for it.
    diagnostics->setEnabled(false);
}

}  // namespace wendrel::host
