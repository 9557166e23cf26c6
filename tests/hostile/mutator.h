// Spoils valid messages. One seed gives the same mutants on every machine.
#pragma once

#include <random>

#include "base/bytes.h"

namespace wendrel::test {

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    // With one change or a few, which may graft on a piece of `other`.
    Bytes mutate(ByteView sample, ByteView other);
    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : random_() % limit; }

private:
    template <class List>
    auto oneOf(const List& list) {
        return list[below(std::size(list))];
    }
    std::string pieceOf(std::string_view text);
    void change(std::string& text, std::string_view other);
    void overwriteInteger(std::string& text, std::size_t at);
    void replaceNumeral(std::string& text, std::size_t from);
    void replaceValue(std::string& text, std::size_t from);

    std::mt19937_64 random_;
};

}  // namespace wendrel::test
