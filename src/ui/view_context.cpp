/*
 * Passes requests to open something on to the desktop, and ties a window's redraws to the sources
 * of change.
 */
#include "ui/view_context.h"

#include "platform/workspace.h"
#include "updates/app_updates.h"

namespace wendrel::ui {

void ViewContext::open(const std::string& target) const {
    host.desktop().workspace->open(target);
}

std::vector<Subscription> ViewContext::keepCurrent(QWidget* window) const {
    // Holds a bare pointer, so the subscriptions must not outlive the window. The values sent are
    // ignored, since a redraw reads the state itself.
    const auto redraw = [window](const auto&...) { redrawSoon(window); };
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(state.changed.subscribe(redraw));
    subscriptions.push_back(updates.changed().subscribe(redraw));
    subscriptions.push_back(wire::LanguagePreferences::shared().setting().subscribe(redraw));
    return subscriptions;
}

}  // namespace wendrel::ui
