// Every parser gets spoiled versions of valid messages, mixed with the valid ones so that its state moves on.
// Crashes and undefined behaviour are for the sanitizers to find. For a longer search:
//
//     WENDREL_HOSTILE_SCALE=100 PRESET=asan scripts/test hostile
#include <gtest/gtest.h>

#include "base/text.h"
#include "hostile/mutator.h"
#include "hostile/parsers.h"

namespace wendrel::test {

void expectSameText(const std::string& first, const std::string& second) {
    EXPECT_EQ(first, second);
}

// In place of the parser's bytes, in the list of tests.
void PrintTo(const Parser& parser, std::ostream* stream) {
    *stream << parser.name;
}

namespace {

constexpr std::uint64_t seed = 49'499;
constexpr int longestConversation = 100;

class HostileInput : public testing::TestWithParam<Parser> {
protected:
    // One reader takes the samples in order, because a later one may be valid only after those
    // before it. A refused sample ends the test here, before any mutant is tried.
    void SetUp() override {
        const Parser::Reader read = GetParam().makeReader();
        for (const Bytes& sample : GetParam().samples) ASSERT_TRUE(read(sample)) << "not valid: " << shown(sample);
    }

    void attack() {
        // An unset or unreadable scale counts as 1. With the default 2'000 messages that gives 20
        // conversations of 100, and a scale of 100 gives 2'000 of them.
        int left = GetParam().messages * parseInteger<int>(environmentValue("WENDREL_HOSTILE_SCALE")).value_or(1);
        for (; left > 0 && !HasFailure(); left -= longestConversation) converse(std::min(left, longestConversation));
        // A reader that accepts everything would pass the loop above without having checked
        // anything.
        EXPECT_GT(refused_, 0);
    }

private:
    static std::string shown(ByteView message) { return testing::PrintToString(std::string(asText(message))); }

    void converse(int turns) {
        const std::vector<Bytes>& samples = GetParam().samples;
        // A new reader for each conversation, so that a state spoiled early does not hide the rest
        // of the run.
        const Parser::Reader read = GetParam().makeReader();
        for (int turn = 0; turn < turns; ++turn) {
            // Walking the samples in turn keeps their order, and about one message in four stays
            // unspoiled, so that a conversation can get past its first steps.
            const Bytes& sample = samples[turn % samples.size()];
            const Bytes& other = samples[mutator_.below(samples.size())];
            const Bytes message = mutator_.below(4) == 0 ? sample : mutator_.mutate(sample, other);
            // An exception is recorded as a failure here, and the next line then stops and prints
            // the message that caused it.
            EXPECT_NO_THROW(refused_ += !read(message));
            ASSERT_FALSE(HasFailure()) << "after " << shown(message);
        }
    }

    // The fixture is built anew for each test, so a parser meets the same mutants whether it runs
    // alone or with others.
    Mutator mutator_{seed};
    int refused_ = 0;
};
using HostileInputOnDesktop = HostileInput;

TEST_P(HostileInput, IsRefusedOrHarmless) {
    attack();
}

// The suite takes its name from the alias, which lets these tests be selected apart from the
// others although the fixture is the same.
TEST_P(HostileInputOnDesktop, LeavesTheHostServing) {
    attack();
}

// The test's suffix comes from PrintTo, so a parser's name must be unique in its list and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Session, HostileInput, testing::ValuesIn(sessionParsers()), testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Service, HostileInput, testing::ValuesIn(serviceParsers()), testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Drive, HostileInput, testing::ValuesIn(driveParsers()), testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Local, HostileInput, testing::ValuesIn(localParsers()), testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Host, HostileInputOnDesktop, testing::ValuesIn(wholeHostParsers()),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace wendrel::test
