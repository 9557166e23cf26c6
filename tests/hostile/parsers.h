// The table of everything that reads bytes from outside.
#pragma once

#include <functional>
#include <initializer_list>

#include "base/json.h"

namespace wendrel::test {

struct Parser {
    // Takes one message as far as the host would, and says whether it was accepted. It lets out no exception that
    // its caller in the host would not catch.
    using Reader = std::function<bool(ByteView)>;

    std::string name;
    // A conversation that a new reader accepts in this order.
    std::vector<Bytes> samples;
    std::function<Reader()> makeReader;
    // How many messages a short run can afford.
    int messages = 2'000;
};

std::vector<Parser> sessionParsers();
std::vector<Parser> serviceParsers();
std::vector<Parser> driveParsers();
std::vector<Parser> localParsers();
// These need the private desktop.
std::vector<Parser> wholeHostParsers();

inline std::vector<Bytes> texts(std::initializer_list<std::string_view> samples) {
    std::vector<Bytes> all;
    for (const std::string_view sample : samples) all.push_back(toBytes(sample));
    return all;
}

inline std::function<Parser::Reader()> stateless(Parser::Reader reader) {
    return [reader = std::move(reader)] { return reader; };
}

// A reader that is an object with a `read` function.
template <class State>
Parser::Reader stateful() {
    return [state = std::make_shared<State>()](ByteView bytes) { return state->read(bytes); };
}

// For parsers that refuse by throwing.
template <class Refusal, class Work>
bool passes(Work work) {
    try {
        work();
        return true;
    } catch (const Refusal&) {
        return false;
    }
}

// What is read must be fit to be stored or sent on, and read back the same.
void expectSameText(const std::string& first, const std::string& second);

template <class Message>
Parser jsonParser(std::string name, std::string_view sample, std::function<void(const Message&)> use = {}) {
    return {std::move(name), {toBytes(sample)}, stateless([use](ByteView bytes) {
                const std::optional<Message> message = decodeJson<Message>(bytes);
                if (!message) return false;
                const std::string written = encodeJson(*message);
                expectSameText(written, encodeJson(requireJson<Message>(written)));
                if (use) use(*message);
                return true;
            })};
}

}  // namespace wendrel::test
