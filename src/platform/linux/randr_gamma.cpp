#include "platform/linux/randr_gamma.h"

#include <cmath>
#include <map>

#include "platform/linux/randr.h"

namespace wendrel::platform {
namespace {

using Ramp = XOwned<XRRCrtcGamma, XRRFreeGamma>;

constexpr float fullLevel = 65535;

void copyLevels(const unsigned short* levels, int count, std::vector<float>& table) {
    table.resize(count);
    std::transform(levels, levels + count, table.begin(), [](float level) { return level / fullLevel; });
}

// A display may have moved to a CRTC whose ramp has another length.
void fillLevels(const std::vector<float>& table, int count, unsigned short* levels) {
    for (int i = 0; i < count; ++i) {
        const float entry = table[i * (table.size() - 1) / std::max(count - 1, 1)];
        levels[i] = static_cast<unsigned short>(std::lround(std::clamp(entry, 0.0f, 1.0f) * fullLevel));
    }
}

GammaTables linearTables(std::size_t count) {
    const auto last = static_cast<float>(std::max<std::size_t>(count - 1, 1));
    std::vector<float> table(count);
    for (std::size_t i = 0; i < count; ++i) table[i] = std::round(static_cast<float>(i) / last * fullLevel) / fullLevel;
    return {table, table, table};
}

class RandrGamma final : public DisplayGamma {
public:
    RandrGamma() : connection_(XConnection::open()) {
        if (connection_ && connection_->isXwayland()) connection_.reset();
    }

    bool isAvailable() override { return resources().has_value(); }

    bool read(DisplayID display, GammaTables& tables) override { return readCrtc(crtcOf(display), tables); }

    bool readOriginal(DisplayID display, GammaTables& tables) override {
        const RRCrtc crtc = crtcOf(display);
        if (!readCrtc(crtc, tables)) return false;
        if (tables.isBlack()) tables = usableTables(crtc, tables.red.size());
        return true;
    }

    bool write(DisplayID display, const GammaTables& tables) override {
        const RRCrtc crtc = crtcOf(display);
        GammaTables current;
        if (!readCrtc(crtc, current)) return false;
        if (!current.isBlack()) found_.try_emplace(crtc, current);
        return writeCrtc(crtc, tables, current.red.size());
    }

    bool clearLeftoverBlackouts() override {
        const auto all = resources();
        if (!all) return true;
        bool cleared = true;
        GammaTables tables;
        for (const RRCrtc crtc : all->crtcs()) {
            if (!readCrtc(crtc, tables) || !tables.isBlack()) continue;
            cleared &= writeCrtc(crtc, usableTables(crtc, tables.red.size()), tables.red.size());
        }
        return cleared;
    }

private:
    std::optional<RandrResources> resources() const {
        return connection_ ? RandrResources::read(*connection_) : std::nullopt;
    }

    RRCrtc crtcOf(DisplayID display) const {
        const auto all = resources();
        const auto output = all ? all->output(display) : nullptr;
        return output ? output->crtc : None;
    }

    GammaTables usableTables(RRCrtc crtc, std::size_t count) const {
        const auto known = found_.find(crtc);
        return known != found_.end() ? known->second : linearTables(count);
    }

    bool readCrtc(RRCrtc crtc, GammaTables& tables) const {
        if (crtc == None) return false;
        const Ramp ramp(XRRGetCrtcGamma(connection_->display(), crtc));
        if (!ramp || ramp->size <= 0) return false;
        copyLevels(ramp->red, ramp->size, tables.red);
        copyLevels(ramp->green, ramp->size, tables.green);
        copyLevels(ramp->blue, ramp->size, tables.blue);
        return true;
    }

    bool writeCrtc(RRCrtc crtc, const GammaTables& tables, std::size_t count) {
        const Ramp ramp(XRRAllocGamma(static_cast<int>(count)));
        if (!ramp || tables.red.empty() || tables.green.empty() || tables.blue.empty()) return false;
        fillLevels(tables.red, ramp->size, ramp->red);
        fillLevels(tables.green, ramp->size, ramp->green);
        fillLevels(tables.blue, ramp->size, ramp->blue);
        return connection_->trap([&] { XRRSetCrtcGamma(connection_->display(), crtc, ramp.get()); }) == 0;
    }

    std::unique_ptr<XConnection> connection_;
    std::map<RRCrtc, GammaTables> found_;  // what each CRTC had before we first wrote to it
};

}  // namespace

std::unique_ptr<DisplayGamma> makeRandrGamma() {
    return std::make_unique<RandrGamma>();
}

}  // namespace wendrel::platform
