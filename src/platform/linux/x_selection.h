// The two sides of the CLIPBOARD selection. X keeps no clipboard: the text stays with the application that copied it,
// and whoever pastes asks that application. For this folder only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// A connection with a window to talk through. One thread at a time.
class SelectionClient {
public:
    explicit SelectionClient(std::unique_ptr<XConnection> connection);
    const XConnection& connection() const { return *connection_; }

protected:
    std::unique_ptr<XConnection> connection_;
    Display* display_;
    Window window_;
    Atom clipboard_, utf8_;
};

// Counts changes of owner, and answers for our own text.
class SelectionOwner : public SelectionClient {
public:
    explicit SelectionOwner(std::unique_ptr<XConnection> connection);

    // To be called whenever the connection is readable.
    void handleEvents();
    std::int64_t changeCount();
    bool own(std::string text);

private:
    void answer(const XSelectionRequestEvent& request);
    bool convert(Atom target, Window requestor, Atom property);

    Atom targets_, timestamp_, plainText_;
    int firstFixesEvent_ = 0;
    std::int64_t changeCount_ = 0;
    std::optional<std::string> text_;
    Time ownedSince_ = CurrentTime;
};

class SelectionReader : public SelectionClient {
public:
    static constexpr Seconds answerTimeout = 1s;
    static constexpr Seconds transferTimeout = 10s;

    explicit SelectionReader(std::unique_ptr<XConnection> connection);

    std::optional<std::string> read(std::size_t maximumBytes);

private:
    struct Piece {
        Atom type = None;
        std::size_t size = 0;  // of the whole property, which `bytes` may be only the start of
        std::string bytes;
    };

    Piece takeProperty(Atom property, std::size_t maximumBytes);
    std::optional<std::string> readPieces(Atom property, std::size_t maximumBytes);
    std::optional<XEvent> awaitEvent(const std::function<bool(const XEvent&)>& isAwaited);

    Atom incremental_;
    unsigned requests_ = 0;
};

}  // namespace wendrel::platform
