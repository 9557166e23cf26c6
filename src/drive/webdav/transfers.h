// The downloads and uploads of one share: whose turn it is, and what the user sees of them. Main queue only.
#pragma once

#include <list>
#include <map>

#include "base/task.h"
#include "drive/share_info.h"
#include "platform/shared_drive.h"

namespace wendrel::drive {

// Lets two requests at a time move file data, in the order of their arrival. It outlives their tasks.
class TransferSlots {
public:
    static constexpr std::size_t count = 2;

    // Dropping the handle gives the slot to the next in line.
    Task<Handle> acquireSlot();

private:
    void grant();

    // The first ones hold the slots.
    std::list<Promise<>> claims_;
};

// Reports each transfer to the interface, and to the file manager once the drive is mounted.
class TransferReports {
public:
    using Observer = std::function<void(const std::optional<USBTransferProgress>&)>;

    static constexpr Seconds reportInterval = 100ms;
    static constexpr Seconds shownAfterEnd = 3s;

    struct Beginning {
        std::string name;
        bool uploading = false;
        std::optional<std::int64_t> total;
        // Where the file manager shows the file.
        std::optional<std::string> location;
        // The user has called it off there. Runs on any thread.
        std::function<void()> onCancel;
    };

    // The observer gets the oldest running transfer, else one that has just ended, else nothing.
    TransferReports(QueuePtr queue, std::shared_ptr<platform::FileProgressDisplay> display, Observer observer);
    ~TransferReports() { withdrawAll(); }

    Uuid beginTransfer(Beginning beginning);
    // These do nothing for a transfer that has ended.
    void advance(const Uuid& id, std::size_t bytes);
    void markFinishing(const Uuid& id);
    void finishTransfer(const Uuid& id, bool success);
    // Forgets every transfer without a report.
    void withdrawAll();

private:
    // Filled, used and emptied on the progress queue.
    using Shown = std::shared_ptr<std::unique_ptr<platform::FileProgress>>;

    struct Transfer {
        USBTransferProgress progress;
        Shown shown;
        Timer removal;

        bool running() const { return progress.phase < USBTransferProgress::Phase::finished; }
    };

    Transfer* findRunning(const Uuid& id);
    void withdraw(Transfer& transfer, bool success);
    void emitProgress();

    QueuePtr queue_;
    std::shared_ptr<platform::FileProgressDisplay> display_;
    Observer observer_;
    QueuePtr progressQueue_ = makeThreadQueue("app.wendrel.drive.progress");
    std::list<Transfer> transfers_;
    Uptime lastProgressAt_ = never;
};

}  // namespace wendrel::drive
