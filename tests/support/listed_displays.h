#pragma once

#include "platform/displays.h"

namespace wendrel::test {

// Displays that a test makes up. It starts with one of 1000 by 500 at (100, 50).
class ListedDisplays final : public platform::Displays {
public:
    std::vector<platform::DisplayInfo> online() override { return list; }
    std::optional<std::vector<platform::DisplayMode>> modes(platform::DisplayID) override { return std::nullopt; }
    Handle observe(QueuePtr, std::function<void()> changed) override {
        announceChange = std::move(changed);
        return {};
    }

    std::vector<platform::DisplayInfo> list{{.id = 1, .bounds = {100, 50, 1000, 500}}};
    std::function<void()> announceChange;  // to the latest observer
};

}  // namespace wendrel::test
