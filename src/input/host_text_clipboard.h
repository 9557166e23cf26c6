// Keeps plain text in step between the desktop's clipboard and the client, without ever sending the client its own
// text back. Called on the main queue. It reads on a queue of its own, because reading waits for another application.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/queue.h"
#include "platform/pasteboard.h"

namespace wendrel::input {

class HostTextClipboard {
public:
    static constexpr Seconds pollInterval = 200ms;
    // The application that handles a copy may need either delay to update the clipboard.
    static constexpr Seconds earlyCopyProbe = 30ms;
    static constexpr Seconds lateCopyProbe = 100ms;

    // Gets new text on the main queue. Text that it does not deliver is offered again.
    using Handler = std::function<bool(const std::string& text)>;

    HostTextClipboard(QueuePtr mainQueue, std::shared_ptr<platform::Pasteboard> board,
                      QueuePtr pollQueue = makeThreadQueue("app.wendrel.clipboard"));
    ~HostTextClipboard() { stop(); }

    // What is on the clipboard already is not sent.
    void start(Handler onChange);
    void stop();

    // The client has pressed Command-C or Command-X, so look sooner.
    void noteCopyShortcut();
    // Whether the clipboard now holds the text.
    bool preparePaste(const std::string& text);

private:
    class Sharing;

    Work poll() const;

    QueuePtr mainQueue_;
    std::shared_ptr<platform::Pasteboard> board_;
    QueuePtr pollQueue_;
    std::shared_ptr<Sharing> sharing_;  // from `start` to `stop`
    Timer pollTimer_, earlyProbe_, lateProbe_;
};

}  // namespace wendrel::input
