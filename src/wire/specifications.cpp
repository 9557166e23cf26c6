/*
 * Turns the facts about a machine into display text, with `byteCountText` choosing the unit for
 * each size.
 */
#include "wire/specifications.h"

#include <cmath>

#include <fmt/format.h>

#include "wire/language.h"

namespace wendrel::wire {

MacSpecifications MacSpecifications::read(const platform::Machine& machine) {
    const platform::MachineFacts facts = machine.facts();
    return {.cpu = facts.processor.value_or(L("확인할 수 없음", "Unavailable", "取得できません", "不可用")),
            .cores = facts.cores,
            .memory = byteCountText(facts.memoryBytes, 1024),
            .storage = byteCountText(facts.storageBytes),
            .available = byteCountText(facts.availableBytes),
            .system = facts.system};
}

std::string byteCountText(std::uint64_t bytes, int step) {
    const struct {
        const char* name;
        double fractions;
    } units[] = {{"bytes", 1}, {"KB", 1}, {"MB", 10}, {"GB", 100}, {"TB", 100}, {"PB", 100}};
    auto value = static_cast<double>(bytes);
    for (const auto* unit = units;; ++unit, value /= step) {
        // Rounded before the comparison, so that no unit shows a full step: 999,950 bytes are
        // 999.95 KB, which round to 1000 and so move on to 1 MB. The last unit takes whatever is
        // left, however large.
        const double shown = std::round(value * unit->fractions) / unit->fractions;
        if (shown < step || unit + 1 == std::end(units)) return fmt::format("{} {}", shown, unit->name);
    }
}

}  // namespace wendrel::wire
