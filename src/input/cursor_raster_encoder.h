// Turns cursor images into numbered PNG shapes. It remembers the recent ones, so that a shape which comes back keeps
// its number and need not travel again. Numbers are never reused.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "platform/system_cursor.h"

namespace wendrel::input {

class CursorRasterEncoder {
public:
    static constexpr std::size_t maximumPngBytes = 65'536;
    static constexpr std::size_t maximumCachedSourceBytes = 1'048'576;
    static constexpr std::size_t maximumEntries = 16;
    static constexpr std::size_t maximumCacheBytes = 4'194'304;

    struct Shape {
        std::int64_t id;
        Bytes png;
        double width = 0, height = 0, hotX = 0, hotY = 0;  // points

        bool looksLike(const Shape& other) const;
    };

    // Nothing for a broken image, or one whose PNG is too large.
    std::optional<Shape> shape(const platform::CursorImage& image, double pointsPerPixel);
    std::set<std::int64_t> cachedIDs() const;

private:
    struct Entry {
        platform::CursorImage image;
        double pointsPerPixel;
        Shape shape;

        std::size_t cost() const;
    };

    void remember(Entry entry);

    std::list<Entry> entries_;  // least recently used first
    std::size_t bytes_ = 0;
    std::int64_t nextID_ = 0;
};

}  // namespace wendrel::input
