/*
 * Checks how the diagnostic store writes, splits, prunes and recovers its files. Records and
 * pulses are admitted on the calling thread, written later on a queue, and read back as the
 * numbers they carry. The manual queue waits until a test settles or advances it, which lets a
 * test look at the moment between admission and writing. One test uses a thread queue instead, so
 * that writing goes on while several threads record.
 */
#include "diagnostics/store.h"

#include <csignal>
#include <set>

#include <gmock/gmock.h>
#include <sys/resource.h>

#include "base/json.h"
#include "base/text.h"
#include "diagnostics/pulse_buffer.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"

namespace wendrel::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

struct ParsedLine {
    std::map<std::string, double> metrics;
    WENDREL_FIELDS(metrics)
};

// Numbers of one digit give lines of equal length, which the tests that use lineBytes rely on.
StreamDiagnosticRecord numbered(int number) {
    return {.event = StreamDiagnosticEvent::sample,
            .numbers = {{StreamDiagnosticMetric::frameSequence, number}},
            .uptime = Uptime{1s}};
}

// The sequence comes out as frameSequence, so pulses and records can be counted alike.
StreamPipelinePulse pulse(std::uint64_t sequence) {
    return {.stage = StreamPipelinePulse::Stage::encoded, .sequence = sequence};
}

class DiagnosticStore : public testing::Test {
protected:
    std::shared_ptr<StreamDiagnosticStore> open(DiagnosticLimits limits = {}, QueuePtr on = nullptr) {
        return std::make_shared<StreamDiagnosticStore>(directory, folder / "exports", limits, on ? on : queue);
    }

    std::vector<Path> files() const {
        // The folder appears with the first write, so it may not be there yet.
        if (!fs::is_directory(directory)) return {};
        return {fs::directory_iterator(directory), {}};
    }

    // The number of every line, once the queue has caught up. Throws for a line that does not parse.
    std::multiset<double> written() const {
        queue->settle();
        std::multiset<double> numbers;
        for (const Path& file : files()) {
            const std::string text = readFile(file).value();
            std::vector<std::string_view> lines = split(text, '\n');
            // A file ends in a line feed, which leaves an empty last piece; a line cut short would
            // show here or fail to parse.
            EXPECT_EQ(lines.back(), "");
            lines.pop_back();
            for (const auto line : lines) numbers.insert(requireJson<ParsedLine>(line).metrics.at("frameSequence"));
        }
        return numbers;
    }

    test::TemporaryFolder folder;
    const Path directory = folder / "deep/records";
    const std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    const std::int64_t lineBytes = std::ssize(numbered(1).line());
};

TEST_F(DiagnosticStore, KeepsEveryLineWholeAndEveryFileSmallWithSeveralWriters) {
    constexpr int writers = 4, each = 700;
    {
        // There is room for all 2,800 entries, both in the waiting line and in the files, so a
        // missing number means a lost line and not a limit.
        const auto store = open({.fileBytes = 20'000, .fileCount = 1000, .pending = 10'000}, makeThreadQueue("test"));
        const auto buffer = std::make_shared<StreamPulseBuffer>(store, Uuid::random(), true);
        std::vector<std::thread> threads;
        for (int writer = 0; writer < writers; ++writer) {
            threads.emplace_back([&, writer] {
                for (int i = writer * each + 1; i <= (writer + 1) * each; ++i) {
                    i % 2 ? store->record(numbered(i)) : buffer->record(pulse(i));
                }
            });
        }
        for (auto& thread : threads) thread.join();
        buffer->finish();
        // Waits behind the writes already queued, so the files are complete before they are read.
        store->queue().perform([] {});
    }
    const auto numbers = written();
    EXPECT_EQ(numbers.size(), writers * each);
    EXPECT_EQ(std::set(numbers.begin(), numbers.end()).size(), writers * each);
    for (const Path& file : files()) EXPECT_LE(fs::file_size(file), 20'000u);
}

TEST_F(DiagnosticStore, NeverTouchesTheDiskOnTheCallersThreadAndDropsTheSurplus) {
    const auto store = open({.pending = 2});
    for (int i = 1; i <= 4; ++i) store->record(numbered(i));
    store->recordPulses({pulse(5), pulse(6)}, Uuid::random());
    EXPECT_FALSE(fs::exists(directory));
    // Records 3 and 4 count one each, and the refused batch of two pulses counts once.
    EXPECT_EQ(store->dropped(), 3);
    EXPECT_THAT(written(), ElementsAre(1, 2));

    store->record(numbered(7));
    EXPECT_THAT(written(), ElementsAre(1, 2, 7));
}

TEST_F(DiagnosticStore, FillsAFileToTheByteAndDropsALineThatCanNeverFit) {
    const auto store = open({.fileBytes = 2 * lineBytes});
    for (int i = 1; i <= 5; ++i) store->record(numbered(i));
    EXPECT_EQ(written().size(), 5u);
    // Two lines to a file: 2 + 2 + 1.
    EXPECT_EQ(files().size(), 3u);

    const auto narrow = open({.fileBytes = lineBytes - 1});
    narrow->record(numbered(6));
    EXPECT_EQ(written().size(), 5u);
    EXPECT_EQ(narrow->dropped(), 1);
}

TEST_F(DiagnosticStore, PrunesItsOwnFilesByAgeAndCountAndNobodyElses) {
    const auto plant = [&](const char* name, std::chrono::hours age) {
        replaceFile(directory / name, "");
        fs::last_write_time(directory / name, fs::file_time_type::clock::now() - age);
    };
    const auto prune = [&](std::int64_t fileCount) {
        // The handle is gone before the queue settles, so the queued write has to go through
        // without it.
        open({.fileCount = fileCount})->record(numbered(1));
        queue->settle();
    };
    const char* const others[] = {"stream-notes.txt", ".stream-hidden.jsonl", "other.jsonl"};
    for (const char* name : others) plant(name, 999h);
    // The link and the folder match in name, but pruning must pass over both.
    fs::create_symlink(directory / "other.jsonl", directory / "stream-link.jsonl");
    fs::create_directory(directory / "stream-folder.jsonl");
    // 169 and 167 hours lie on either side of seven days.
    plant("stream-expired.jsonl", 169h);
    plant("stream-older.jsonl", 167h);
    plant("stream-newer.jsonl", 1h);

    prune(32);
    EXPECT_FALSE(fs::exists(directory / "stream-expired.jsonl"));
    EXPECT_TRUE(fs::exists(directory / "stream-older.jsonl"));
    // Each round starts another file. Now there would be four, older, newer and one from each
    // round, so the oldest goes.
    prune(3);
    EXPECT_FALSE(fs::exists(directory / "stream-older.jsonl"));
    EXPECT_TRUE(fs::exists(directory / "stream-newer.jsonl"));
    prune(0);
    EXPECT_EQ(files().size(), std::size(others) + 3) << "the link, the folder and the current file";
}

TEST_F(DiagnosticStore, WritesWhatWasAdmittedBeforeASwitchOffAndStartsANewFileAfterIt) {
    const auto store = open();
    store->record(numbered(1));
    store->setEnabled(false);
    EXPECT_FALSE(store->isEnabled());
    // Refused while switched off, which does not count as dropped.
    store->record(numbered(2));
    store->setEnabled(true);
    store->record(numbered(3));
    EXPECT_THAT(written(), ElementsAre(1, 3));
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(store->dropped(), 0);
}

TEST_F(DiagnosticStore, LeavesNoHalfLineOnAFullDiskAndRecovers) {
    const auto store = open();
    store->record(numbered(1));
    store->record(numbered(2));

    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    // The first line fits, and the second has room for just 10 bytes. Only the soft limit is
    // lowered, so it can be raised again.
    const rlimit tight{static_cast<rlim_t>(lineBytes + 10), usual.rlim_max};
    // Otherwise the signal would end the process instead of letting the write fail.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    queue->settle();
    setrlimit(RLIMIT_FSIZE, &usual);
    EXPECT_TRUE(store->writeFailed());

    store->record(numbered(3));
    EXPECT_THAT(written(), ElementsAre(1, 3));
    EXPECT_FALSE(store->writeFailed());
}

TEST_F(DiagnosticStore, TakesPulsesInBatchesOnlyWhileTheyAreWanted) {
    const auto buffer = std::make_shared<StreamPulseBuffer>(open(), Uuid::random(), true);
    // 512 pulses make a full batch and go out early, while the last one waits until a second has
    // passed.
    for (int i = 1; i <= 513; ++i) buffer->record(pulse(i));
    queue->advance(0.9s);
    EXPECT_EQ(written().size(), 512u);
    queue->advance(0.2s);
    EXPECT_EQ(written().size(), 513u);

    buffer->record(pulse(600));
    buffer->setEnabled(false);
    buffer->record(pulse(601));
    buffer->setEnabled(true);
    buffer->record(pulse(602));
    queue->advance(1.1s);
    // Just one of 600, 601 and 602 is added, so what was waiting at the switch-off is gone as
    // well.
    EXPECT_EQ(written().size(), 514u);

    buffer->record(pulse(603));
    buffer->finish();
    buffer->record(pulse(604));
    queue->advance(2s);
    // 603 still gets written because of finish, which also closes the buffer to 604.
    EXPECT_EQ(written().size(), 515u);
    EXPECT_EQ(*written().rbegin(), 603);
}

}  // namespace
}  // namespace wendrel::diagnostics
