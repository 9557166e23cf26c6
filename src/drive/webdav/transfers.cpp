/*
 * Limits how many transfers run at once, and reports their progress to an observer and to the
 * platform's display. A slot is a place near the front of a queue of claims, and giving one up
 * lets the next in. A report goes from `beginTransfer` through `advance` to `finishTransfer`, and
 * lingers for a while so that its outcome can be seen. Calls to the display are posted to
 * `progressQueue_`, while the list of transfers is changed by the callers.
 */
#include "drive/webdav/transfers.h"

#include <algorithm>
#include <ranges>

namespace wendrel::drive {
namespace {

using Phase = USBTransferProgress::Phase;

// At least 1, so an unknown or empty size still gives the display a unit to complete and `units -
// 1` is never negative.
std::int64_t unitsFor(std::optional<std::int64_t> total) {
    return std::max<std::int64_t>(total.value_or(1), 1);
}

}  // namespace

Task<Handle> TransferSlots::acquireSlot() {
    const Promise<> turn;
    const auto claim = claims_.insert(claims_.end(), turn);
    // Made before the wait, so a waiter that is cancelled also gives up its claim. Otherwise it
    // would hold a place for good.
    Handle slot([this, claim] {
        claims_.erase(claim);
        grant();
    });
    grant();
    co_await turn;
    co_return slot;
}

void TransferSlots::grant() {
    // The first `count` claims hold the slots. When one of them is erased, the claim behind them
    // moves up and is resolved here; those already resolved are simply resolved again.
    for (const Promise<>& turn : claims_ | std::views::take(count)) turn.resolve();
}

TransferReports::TransferReports(QueuePtr queue, std::shared_ptr<platform::FileProgressDisplay> display,
                                 Observer observer)
    : queue_(std::move(queue)), display_(std::move(display)), observer_(std::move(observer)) {}

Uuid TransferReports::beginTransfer(Beginning beginning) {
    const Uuid id = Uuid::random();
    Transfer& transfer = transfers_.emplace_back();
    transfer.progress = {.id = id, .name = beginning.name, .uploading = beginning.uploading, .total = beginning.total};
    if (beginning.location) {
        transfer.shown = std::make_shared<Shown::element_type>();
        // `shown` is filled in by this job, and later jobs for the same transfer read it. The job
        // captures no `this`, so it does not need the reports to be alive.
        progressQueue_->post([display = display_, shown = transfer.shown, file = std::move(beginning)] {
            *shown = display->publish({*file.location, file.uploading, unitsFor(file.total), file.onCancel});
        });
    }
    emitProgress();
    return id;
}

void TransferReports::advance(const Uuid& id, std::size_t bytes) {
    Transfer* transfer = findRunning(id);
    if (transfer == nullptr) return;
    USBTransferProgress& progress = transfer->progress;
    progress.confirmed += static_cast<std::int64_t>(bytes);
    if (transfer->shown && progress.total) {
        // The last unit waits for the end, since the file is not there before.
        const std::int64_t units = unitsFor(progress.total);
        // With 100 bytes of 100 confirmed the display shows 99, until `withdraw` completes it.
        progressQueue_->post([shown = transfer->shown, completed = std::min(progress.confirmed, units - 1), units] {
            if (*shown) (*shown)->update(completed, units);
        });
    }
    if (queue_->now() - lastProgressAt_ >= reportInterval) emitProgress();
}

void TransferReports::markFinishing(const Uuid& id) {
    Transfer* transfer = findRunning(id);
    if (transfer == nullptr) return;
    transfer->progress.phase = Phase::finishing;
    emitProgress();
}

void TransferReports::finishTransfer(const Uuid& id, bool success) {
    Transfer* transfer = findRunning(id);
    if (transfer == nullptr) return;
    USBTransferProgress& progress = transfer->progress;
    progress.phase = success ? Phase::finished : Phase::failed;
    // An unknown total becomes what was transferred. Set before `withdraw`, which reads it.
    progress.total = progress.total.value_or(progress.confirmed);
    withdraw(*transfer, success);
    transfer->removal = queue_->after(shownAfterEnd, [this, id] {
        transfers_.remove_if([id](const Transfer& ended) { return ended.progress.id == id; });
        emitProgress();
    });
    emitProgress();
}

void TransferReports::withdrawAll() {
    // With the list empty, a later `finishTransfer` finds nothing to report. The observer is not
    // called.
    for (Transfer& transfer : transfers_) withdraw(transfer, false);
    transfers_.clear();
}

TransferReports::Transfer* TransferReports::findRunning(const Uuid& id) {
    const auto found = std::ranges::find_if(transfers_, [&](const Transfer& each) { return each.progress.id == id; });
    return found != transfers_.end() && found->running() ? &*found : nullptr;
}

void TransferReports::withdraw(Transfer& transfer, bool success) {
    if (!transfer.shown) return;
    // Moving `shown` out leaves it null, so a second withdrawal does nothing, as when
    // `withdrawAll` meets a transfer that has ended but still lingers.
    progressQueue_->post([shown = std::move(transfer.shown), success, units = unitsFor(transfer.progress.total)] {
        const std::unique_ptr<platform::FileProgress> progress = std::move(*shown);
        if (progress && success) progress->update(units, units);
        if (progress && !success) progress->cancel();
    });
}

void TransferReports::emitProgress() {
    lastProgressAt_ = queue_->now();
    if (transfers_.empty()) return observer_(std::nullopt);
    // The oldest running transfer is shown, or else the one that began last.
    const auto running = std::ranges::find_if(transfers_, &Transfer::running);
    observer_((running != transfers_.end() ? *running : transfers_.back()).progress);
}

}  // namespace wendrel::drive
