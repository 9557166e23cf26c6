#include "platform/linux/randr_configurator.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "platform/linux/randr_layout.h"
#include "platform/linux/spare_output.h"
#include "platform/linux/x_property.h"

namespace wendrel::platform {
namespace {

// Names both a property of the root window, which holds the record, and a selection, whose owner is the process
// that made the monitor. The record lasts exactly as long as the changes that it undoes; the selection, exactly
// as long as the process.
constexpr const char* recordName = "WENDREL_VIRTUAL_DISPLAY";

struct MonitorRecord {
    std::uint64_t output = None;
    ScreenLayout original;  // the desktop without the monitor
    WENDREL_FIELDS(output, original)
};

class RandrConfigurator final : public DisplayConfigurator {
public:
    RandrConfigurator() {
        if (connection_) removeLeftovers();
    }

    Creation createMonitor(const VirtualMonitorDescription& description) override {
        const auto resources =
            connection_ && !connection_->isXwayland() ? RandrResources::read(*connection_) : std::nullopt;
        if (!resources) return {.failure = Failure::unavailable};
        removeLeftovers();
        const auto spare = findSpareOutput(*connection_, *resources);
        if (!spare || hasOwner()) return {.failure = Failure::createFailed};

        XSetSelectionOwner(display(), connection_->atom(recordName), connection_->root(), CurrentTime);
        store({spare->output, readLayout(*connection_)});
        auto monitor = std::make_unique<Monitor>(*this);
        markVirtualMonitor(*connection_, spare->output,
                           {description.vendor, description.product, description.serial, description.name});
        if (!switchOn(*spare, addVirtualModes(*connection_, spare->output, description))) {
            return {.failure = Failure::settingsFailed};
        }
        return {std::move(monitor)};
    }

    int apply(const std::vector<DisplayChange>& changes) override {
        const auto resources = connection_ ? RandrResources::read(*connection_) : std::nullopt;
        if (!resources) return BadImplementation;
        ScreenLayout layout = readLayout(*connection_);
        // The user may have rearranged the displays since the monitor was made.
        if (record_.output != None && mirrors_.empty()) store({record_.output, withoutMonitor(layout)});

        std::set<DisplayID> mirrors = mirrors_;
        for (const DisplayChange& change : changes) {
            if (!edit(layout, mirrors, *resources, change)) return BadMatch;
        }
        arrangeAroundMonitor(layout, mirrors);
        const int error = applyLayout(*connection_, layout);
        if (error == 0) mirrors_ = std::move(mirrors);
        return error;
    }

private:
    class Monitor final : public VirtualMonitor {
    public:
        explicit Monitor(RandrConfigurator& owner) : owner_(owner) {}
        ~Monitor() override { owner_.removeMonitor(); }
        DisplayID displayID() const override { return static_cast<DisplayID>(owner_.record_.output); }

    private:
        RandrConfigurator& owner_;
    };

    Display* display() const { return connection_->display(); }
    bool hasOwner() const { return XGetSelectionOwner(display(), connection_->atom(recordName)) != None; }

    void store(MonitorRecord record) {
        record_ = std::move(record);
        writeTextProperty(display(), connection_->root(), connection_->atom(recordName), encodeJson(record_));
    }

    void removeLeftovers() {
        if (hasOwner()) return;
        const auto text = readTextProperty(display(), connection_->root(), connection_->atom(recordName));
        const auto record = text ? decodeJson<MonitorRecord>(*text) : std::nullopt;
        if (!record) return;
        record_ = *record;
        removeMonitor();
    }

    bool switchOn(const SpareOutput& spare, RRMode firstMode) {
        const auto resources = RandrResources::read(*connection_);
        const XRRModeInfo* mode = resources ? resources->mode(firstMode) : nullptr;
        if (!mode) return false;
        CrtcLayout crtc{.id = spare.crtc, .outputs = {spare.output}};
        setMode(crtc, *mode);
        ScreenLayout layout = record_.original;
        layout.add(crtc);
        arrangeAroundMonitor(layout, {});
        return applyLayout(*connection_, layout) == 0;
    }

    void removeMonitor() {
        ScreenLayout layout = readLayout(*connection_);
        const CrtcLayout* monitor = layout.showing(record_.output);
        const bool mirrored = monitor && std::ranges::any_of(layout.crtcs, [&](const CrtcLayout& other) {
                                  return other.id != monitor->id && other.overlaps(*monitor);
                              });
        // The original cannot come back when one of its displays has been unplugged since.
        if (!mirrored || applyLayout(*connection_, record_.original) != 0) {
            applyLayout(*connection_, withoutMonitor(layout));
        }
        removeVirtualModes(*connection_, record_.output);
        unmarkVirtualMonitor(*connection_, record_.output);
        XDeleteProperty(display(), connection_->root(), connection_->atom(recordName));
        XSetSelectionOwner(display(), connection_->atom(recordName), None, CurrentTime);
        XSync(display(), False);
        record_ = {};
        mirrors_.clear();
    }

    ScreenLayout withoutMonitor(ScreenLayout layout) const {
        if (const CrtcLayout* monitor = layout.showing(record_.output)) std::erase(layout.crtcs, CrtcLayout(*monitor));
        if (layout.primary == record_.output) layout.primary = record_.original.primary;
        if (layout.crtcs == record_.original.crtcs) {
            layout.width = record_.original.width;
            layout.height = record_.original.height;
        } else {
            layout.fitScreen();
        }
        return layout;
    }

    bool edit(ScreenLayout& layout, std::set<DisplayID>& mirrors, const RandrResources& resources,
              const DisplayChange& change) {
        CrtcLayout* crtc = layout.showing(change.display);
        if (!crtc) return false;
        if (change.mirrors && mirrors.erase(change.display) > 0) {
            if (const CrtcLayout* own = record_.original.showing(change.display)) *crtc = *own;
        }
        if (change.mirrors.value_or(0) != 0) {
            const CrtcLayout* master = layout.showing(*change.mirrors);
            if (!master) return false;
            crtc->x = master->x;
            crtc->y = master->y;
            if (*change.mirrors == record_.output) mirrors.insert(change.display);
        }
        if (change.mode) {
            const XRRModeInfo* mode = resources.mode(change.mode->id);
            if (!mode) return false;
            setMode(*crtc, *mode);
        }
        if (change.origin) {
            crtc->x = static_cast<int>(change.origin->x);
            crtc->y = static_cast<int>(change.origin->y);
        }
        return true;
    }

    // While it is mirrored the monitor is the main display, so that panels move to it. A display that cannot be
    // scaled shows the monitor's top left corner, pixel for pixel.
    void arrangeAroundMonitor(ScreenLayout& layout, const std::set<DisplayID>& mirrors) {
        if (const CrtcLayout* monitor = layout.showing(record_.output)) {
            for (DisplayID id : mirrors) {
                CrtcLayout* crtc = layout.showing(id);
                if (crtc && canScale(*connection_, *crtc)) crtc->scaleTo(monitor->width(), monitor->height());
            }
            if (mirrors.empty()) {
                layout.moveAside(record_.output);
                if (!mirrors_.empty()) layout.primary = record_.original.primary;
            } else {
                layout.primary = record_.output;
            }
        }
        layout.fitScreen();
    }

    std::unique_ptr<XConnection> connection_ = XConnection::open();
    MonitorRecord record_;
    std::set<DisplayID> mirrors_;  // of the monitor
};

}  // namespace

std::unique_ptr<DisplayConfigurator> makeRandrDisplayConfigurator() {
    return std::make_unique<RandrConfigurator>();
}

}  // namespace wendrel::platform
