// What the still screen costs after the changes that users make most, through the whole capture in AV1 at
// 1920×1080: how close its picture comes, and what the frames that refine it take of the link and the processor.
// Each figure is measured over a window of a few seconds once the change has been painted; for a blinking caret,
// seconds 5 to 9 after the page came. The processor is measured while typing too.
//
// Then the cases that timing decides, each run several times with the worst of each figure reported: a window that
// opens and is drawn, reading by scrolling, an animation beside a still part, and the link rising after a rest. Last
// a mix for each of a few seeds: a sequence of such changes drawn at random, each followed by a pause.
//
// usage: bench_rest [RUNS [GROUP…]]   (runs of each case that timing decides, 3 unless given; GROUP is still,
// windows, reading, spinner, rise or mix, and all of them run unless some are given)
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/screen_capture.h"
#include "measure.h"
#include "support/bare_encoder.h"
#include "support/desktop_platform.h"
#include "support/manual_queue.h"
#include "support/painter/painter.h"
#include "support/screen/screen_picture.h"
#include "support/waiting.h"

namespace wendrel::bench {
namespace {

using test::Painter;

constexpr Seconds window = 4s;
constexpr int caretX = 961, caretY = 533;

// Keeps every frame of a capture of the main display.
class RecordingCapture {
public:
    RecordingCapture(const capture::CapturePlatform& desktop, int bitrate)
        : capture_(std::make_shared<capture::ScreenCapture>(desktop)) {
        capture_->onVideo = [this](const transport::VideoFrame& frame) {
            const std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            return true;
        };
        test::await(*queue_, capture_->start({.displayID = desktop.displays->mainDisplay(),
                                              .maxWidth = width,
                                              .fps = fps,
                                              .bitrate = bitrate,
                                              .codec = wire::VideoCodec::av1}));
        capture_->resumeVideo();
    }
    ~RecordingCapture() { test::await(*queue_, capture_->stop()); }

    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return frames_.size();
    }

    // Once no frame has come for a while.
    void waitForRest() {
        require(test::waitUntil([this] { return count() > 0; }), "No keyframe came.");
        for (std::size_t frames = 0, tries = 0; tries < 40 && count() != frames; ++tries) {
            frames = count();
            std::this_thread::sleep_for(400ms);
        }
    }

    // What the client shows after this many frames, decoded from where the last call stopped.
    test::Picture pictureAfter(std::size_t frames) {
        const std::lock_guard lock(mutex_);
        for (; decoded_ < frames; ++decoded_) {
            const transport::VideoFrame& frame = frames_.at(decoded_);
            auto picture = decoder_->decode(frame.bytes, frame.format);
            require(picture.has_value(), "A frame did not decode.");
            shown_ = std::move(*picture);
        }
        return shown_;
    }

    // From the first of them on: their bytes, and how many there are.
    std::pair<std::size_t, std::size_t> costOf(std::size_t first, std::size_t end) {
        const std::lock_guard lock(mutex_);
        std::size_t bytes = 0;
        for (std::size_t frame = first; frame < end; ++frame) bytes += frames_.at(frame).bytes.size();
        return {bytes, end - first};
    }

    // The most that the frames from this one on carry in any second, from when each one's encoding began.
    std::size_t mostBytesInASecond(std::size_t first) {
        const std::lock_guard lock(mutex_);
        constexpr std::uint32_t second = 90'000;
        std::size_t most = 0, bytes = 0;
        for (std::size_t start = first, end = first; start < frames_.size(); bytes -= frames_[start++].bytes.size()) {
            const std::uint32_t from = frames_[start].timestamp.value_or(0);
            for (; end < frames_.size() && frames_[end].timestamp.value_or(0) - from < second; ++end) {
                bytes += frames_[end].bytes.size();
            }
            most = std::max(most, bytes);
        }
        return most;
    }

    void limit(const transport::VideoMediaLimit& link) { capture_->setNetworkMediaLimit(link); }

private:
    std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
    std::mutex mutex_;
    std::vector<transport::VideoFrame> frames_;
    std::shared_ptr<capture::ScreenCapture> capture_;
    std::unique_ptr<test::VideoDecoder> decoder_ = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::size_t decoded_ = 0;
    test::Picture shown_;
};

// A change and the rest that follows it. `change` returns once the rest begins, with whatever goes on painting
// meanwhile; `ongoing` says that the window counts every frame, since the change never ends.
struct Scenario {
    const char* name;
    std::function<void(Painter&)> before;
    std::function<Handle(Painter&)> change;
    bool ongoing = false;
    // What matters of the screen.
    std::function<platform::Rect(Painter&)> area = [](Painter&) { return platform::Rect{0, 0, width, height}; };
};

constexpr int typedCharacters = 40;

Handle typeALine(Painter& painter) {
    const Uptime start = systemUptime();
    for (int typed = 1; typed <= typedCharacters; ++typed) {
        std::this_thread::sleep_until(start + typed * 150ms);
        painter.paintPage({.typed = typed});
    }
    return {};
}

Handle blinkOnAPage(Painter& painter) {
    constexpr int ticksPerSecond = 100, ticksPerBlink = 53;
    painter.paintPage();
    Handle blinking = painter.animate(ticksPerSecond, [&painter](int tick) {
        if (tick % ticksPerBlink == 0) painter.paintCaret(caretX, caretY, tick / ticksPerBlink % 2 == 0);
    });
    std::this_thread::sleep_for(5s);
    return blinking;
}

const Scenario scenarios[] = {
    {"typing", [](Painter& painter) { painter.paintPage({.typed = 0}); }, typeALine, false,
     [](Painter& painter) { return painter.typedArea(typedCharacters); }},
    {"caret", [](Painter& painter) { painter.paintColorBars(); }, blinkOnAPage, true},
    {"page", [](Painter& painter) { painter.paintColorBars(); },
     [](Painter& painter) {
         painter.paintPage();
         return Handle();
     }},
    {"scroll", [](Painter& painter) { painter.paintPage(); },
     [](Painter& painter) {
         painter.paintPage({.scrolled = 3 * static_cast<int>(painter.markedLines(1).height)});
         return Handle();
     }},
    {"noise", [](Painter& painter) { painter.paintColorBars(); },
     [](Painter& painter) {
         painter.paintNoise(1);
         return Handle();
     }},
};

// The load of painting alone, in cores, while the change is painted and over the window after it, so that it can be
// taken from what the capture costs.
struct PaintingLoad {
    double changing = 0;
    double after = 0;
};

PaintingLoad paintingLoad(Painter& painter, const Scenario& scenario) {
    scenario.before(painter);
    const Meter changing;
    const Handle painting = scenario.change(painter);
    const double whileChanging = changing.cpu() / changing.elapsed();
    const Meter meter;
    std::this_thread::sleep_for(window);
    return {whileChanging, meter.cpu() / meter.elapsed()};
}

// A change that takes this long, as typing a line does, is measured while it is painted too.
constexpr Seconds longChange = 1s;

void measure(Painter& painter, const capture::CapturePlatform& desktop, const Scenario& scenario, int bitrate,
             const PaintingLoad& painting) {
    scenario.before(painter);
    RecordingCapture capture(desktop, bitrate);
    capture.waitForRest();

    const std::size_t beforeChange = capture.count();
    const Meter changing;
    const Handle meanwhile = scenario.change(painter);
    const Seconds changeTime = changing.elapsed();
    const double changingLoad = changing.cpu() / changeTime;
    // The change's own frame does not belong to the rest.
    if (!scenario.ongoing) require(test::waitUntil([&] { return capture.count() > beforeChange; }), "No change came.");
    const std::size_t first = scenario.ongoing ? capture.count() : beforeChange + 1;
    const Meter meter;
    std::this_thread::sleep_for(window);
    const std::size_t end = capture.count();
    const Seconds elapsed = meter.elapsed();
    const double load = meter.cpu() / elapsed;
    const test::Picture screen = test::screenNow();
    const auto [bytes, frames] = capture.costOf(first, end);

    const test::Gap gap = test::gapBetween(capture.pictureAfter(end), screen, scenario.area(painter));
    const std::string name = fmt::format("rest.{}_{}.", scenario.name, bitrate / 1'000'000);
    report(name + "error_mean", gap.mean);
    report(name + "over24", gap.over24);
    report(name + "kbps", 8.0 * static_cast<double>(bytes) / elapsed.count() / 1e3);
    report(name + "fps", static_cast<double>(frames) / elapsed.count());
    report(name + "cpu_percent", 100 * (load - painting.after));
    if (!scenario.ongoing && changeTime >= longChange) {
        report(name + "cpu_percent_while_changing", 100 * (changingLoad - painting.changing));
    }
}

constexpr platform::Rect wholeScreen{0, 0, width, height};
constexpr platform::Rect spinnerArea{1'600, 800, Painter::spinnerSide, Painter::spinnerSide};

// The worst of each figure over the runs of a case, higher being worse, printed in the order they first came.
class Worst {
public:
    void note(const std::string& name, double value) {
        const auto found = std::ranges::find(figures_, name, &Figure::first);
        if (found == figures_.end()) {
            figures_.emplace_back(name, value);
        } else {
            found->second = std::max(found->second, value);
        }
    }
    void note(const std::string& prefix, const test::Gap& gap) {
        note(prefix + "error_mean", gap.mean);
        note(prefix + "over24", gap.over24);
    }
    void print() const {
        for (const auto& [name, value] : figures_) report(name, value);
    }

private:
    using Figure = std::pair<std::string, double>;
    std::vector<Figure> figures_;
};

// What the processor spends on painting, the X server's share included, so that it can be taken from what a run cost.
Seconds paintingCost(const std::function<void()>& paint) {
    const Meter meter;
    paint();
    return meter.cpu();
}

// With a margin of a block of the encoder's around it.
platform::Rect around(const platform::Rect& area) {
    constexpr double margin = 64;
    return {area.x - margin, area.y - margin, area.width + 2 * margin, area.height + 2 * margin};
}

Handle spin(Painter& painter) {
    return painter.animate(30, [&painter](int frame) { painter.paintSpinner(spinnerArea.x, spinnerArea.y, frame); });
}

// A full-screen window, or a dialog, maps black over the bars and its program draws it in strips: the client's
// picture of it 2.5 s later, or 5 s at 1 Mbit/s.
void measureWindows(Painter& painter, const capture::CapturePlatform& desktop, int runs) {
    for (const auto& [name, area] : {std::pair("window", wholeScreen), std::pair("dialog", Painter::dialogArea)}) {
        for (const int bitrate : {20'000'000, 5'000'000, 1'000'000}) {
            const Seconds judged = bitrate < 5'000'000 ? 5s : 2'500ms;
            Worst worst;
            for (int run = 0; run < runs; ++run) {
                painter.paintColorBars();
                RecordingCapture capture(desktop, bitrate);
                capture.waitForRest();
                const Uptime opened = systemUptime();
                painter.openWindow(area);
                const test::Picture screen = test::screenNow();
                std::this_thread::sleep_until(opened + judged);
                worst.note(fmt::format("rest.{}_{}.", name, bitrate / 1'000'000),
                           test::gapBetween(capture.pictureAfter(capture.count()), screen, area));
            }
            worst.print();
        }
    }
}

// A reader scrolls a page by three lines every 1.5 s at 20 Mbit/s: the picture just before the tenth scroll, the
// processor over the nine, and once all has come to rest, the pixels still far off, as text left from before a
// scroll would be.
void measureReading(Painter& painter, const capture::CapturePlatform& desktop, int runs) {
    constexpr Seconds interval = 1'500ms;
    constexpr int scrolls = 9;
    const int threeLines = 3 * static_cast<int>(painter.markedLines(1).height);
    painter.paintPage();
    const Seconds painting = paintingCost([&] {
        for (int scroll = 1; scroll <= scrolls; ++scroll) painter.paintPage({.scrolled = scroll * threeLines});
    });
    Worst worst;
    for (int run = 0; run < runs; ++run) {
        painter.paintPage();
        RecordingCapture capture(desktop, 20'000'000);
        capture.waitForRest();
        const Meter meter;
        for (int scroll = 1; scroll <= scrolls; ++scroll) {
            painter.paintPage({.scrolled = scroll * threeLines});
            std::this_thread::sleep_for(scroll < scrolls ? interval : Seconds(interval - 100ms));
        }
        const double load = (meter.cpu() - painting) / meter.elapsed();
        const std::size_t frames = capture.count();
        const test::Picture screen = test::screenNow();
        worst.note("rest.reading_20.", test::gapBetween(capture.pictureAfter(frames), screen, wholeScreen));
        worst.note("rest.reading_20.cpu_percent", 100 * load);
        capture.waitForRest();
        const test::Gap atRest = test::gapBetween(capture.pictureAfter(capture.count()), screen, wholeScreen);
        worst.note("rest.reading_20.over60_at_rest", atRest.over60);
    }
    worst.print();
}

// A spinner turns on a still page, and then beside a page, or over a photo, that comes after the bars at 20 Mbit/s:
// what it costs alone, how close the still part is 5 s after it came, and what the frames carry in the 2 s after.
void measureSpinner(Painter& painter, const capture::CapturePlatform& desktop, int runs) {
    constexpr Seconds counted = 2s;
    Worst worst;
    for (int run = 0; run < runs; ++run) {
        painter.paintPage();
        RecordingCapture capture(desktop, 20'000'000);
        capture.waitForRest();
        const auto kbps = [&] {
            const std::size_t first = capture.count();
            std::this_thread::sleep_for(counted);
            return 8.0 * static_cast<double>(capture.costOf(first, capture.count()).first) / counted.count() / 1e3;
        };
        {
            const Handle spinning = spin(painter);
            std::this_thread::sleep_for(1s);
            worst.note("rest.spinner_20.alone_kbps", kbps());
        }
        const std::pair<const char*, std::function<void()>> stills[] = {{"page", [&] { painter.paintPage(); }},
                                                                        {"photo", [&] { painter.paintPlasma(); }}};
        for (const auto& [name, still] : stills) {
            const Handle spinning = spin(painter);
            painter.paintColorBars();
            std::this_thread::sleep_for(500ms);
            const Uptime came = systemUptime();
            still();
            std::this_thread::sleep_until(came + 5s);
            const std::size_t frames = capture.count();
            const test::Picture screen = test::screenNow();
            const std::string prefix = fmt::format("rest.spinner_{}_20.", name);
            worst.note(prefix,
                       test::gapBetween(capture.pictureAfter(frames), screen, wholeScreen, {around(spinnerArea)}));
            worst.note(prefix + "kbps", kbps());
        }
    }
    worst.print();
}

// A page rests for 3 s on a link of 1 Mbit/s, which then rises to 20: the picture 2.5 s later.
void measureRise(Painter& painter, const capture::CapturePlatform& desktop, int runs) {
    Worst worst;
    for (int run = 0; run < runs; ++run) {
        painter.paintColorBars();
        RecordingCapture capture(desktop, 20'000'000);
        capture.limit({fps, 1'000'000});
        capture.waitForRest();
        painter.paintPage();
        std::this_thread::sleep_for(3s);
        const Uptime rose = systemUptime();
        capture.limit({fps, 20'000'000});
        const test::Picture screen = test::screenNow();
        std::this_thread::sleep_until(rose + 2'500ms);
        worst.note("rest.rise_1_20.", test::gapBetween(capture.pictureAfter(capture.count()), screen, wholeScreen));
    }
    worst.print();
}

// A sequence of changes drawn at random, each followed by a pause, at 20 Mbit/s on a link that changes too.
class Mix {
public:
    static constexpr int steps = 12;

    Mix(Painter& painter, unsigned seed)
        : painter_(painter), random_(seed), threeLines_(3 * static_cast<int>(painter.markedLines(1).height)) {}

    // Paints the next change, or changes the link, and says what.
    std::string step(RecordingCapture* capture) {
        moving_.reset();
        movingArea_.reset();
        const int action = below(9);
        switch (action) {
        case 0: {
            const bool dialog = below(2) == 0;
            painter_.openWindow(dialog ? Painter::dialogArea : wholeScreen);
            return dialog ? "a dialog opens" : "a window opens";
        }
        case 1:
            painter_.paintPage({.typed = 0});
            for (int typed = 1; typed <= 20; ++typed) {
                if (capture) std::this_thread::sleep_for(150ms);
                painter_.paintPage({.typed = typed});
            }
            return "typing";
        case 2:
            for (int scroll = 0; scroll < 3; ++scroll) {
                if (capture && scroll > 0) std::this_thread::sleep_for(1'500ms);
                scrolled_ = (scrolled_ + threeLines_) % Painter::pageScroll;
                painter_.paintPage({.scrolled = scrolled_});
            }
            return "scrolling";
        case 3:
            if (capture) {
                moving_ =
                    painter_.animate(2, [this](int blink) { painter_.paintCaret(caretX, caretY, blink % 2 == 0); });
                movingArea_ = around(caretArea);
            }
            return "a caret blinks";
        case 4:
            if (capture && !clock_) clock_ = painter_.animate(1, [this](int second) { painter_.paintClock(second); });
            return "a clock ticks";
        case 5:
            if (capture) {
                moving_ = spin(painter_);
                movingArea_ = around(spinnerArea);
            }
            return "a spinner turns";
        case 6: painter_.paintPlasma(); return "a photo";
        case 7: {
            const int spread = below(2) == 0 ? 16 : 128;
            painter_.paintNoise(random_(), spread);
            return fmt::format("grain of {} levels", spread);
        }
        default: {
            constexpr std::array<int, 4> bitrates{1'000'000, 3'000'000, 5'000'000, 20'000'000};
            const int bitrate = bitrates.at(static_cast<std::size_t>(below(bitrates.size())));
            if (capture) capture->limit({fps, bitrate});
            return fmt::format("the link goes to {} Mbit/s", bitrate / 1'000'000);
        }
        }
    }

    Seconds pause() {
        constexpr std::array<Seconds, 3> pauses{2s, 3s, 5s};
        return pauses.at(static_cast<std::size_t>(below(pauses.size())));
    }

    // What is not judged: what moves, and the clock.
    std::vector<platform::Rect> moving() const {
        std::vector<platform::Rect> areas;
        if (clock_) areas.push_back(painter_.clockArea());
        if (movingArea_) areas.push_back(*movingArea_);
        return areas;
    }

    void stop() {
        moving_.reset();
        clock_.reset();
    }

private:
    static constexpr platform::Rect caretArea{caretX, caretY, Painter::caretWidth, Painter::caretHeight};

    int below(std::size_t limit) { return static_cast<int>(random_() % limit); }

    Painter& painter_;
    std::mt19937 random_;
    int threeLines_;
    int scrolled_ = 0;
    Handle moving_;
    std::optional<platform::Rect> movingArea_;
    Handle clock_;
};

// The worst picture at the end of any pause, the most bits in any second, and the processor over the whole mix with
// painting and judging taken away, but for the few requests of the carets, spinners and clock meanwhile and the X
// server's share of a look at the screen. The steps and their pictures go to the standard error.
void measureMix(Painter& painter, const capture::CapturePlatform& desktop, unsigned seed) {
    const auto start = [&] {
        painter.paintColorBars();
        return Mix(painter, seed);
    };
    const Seconds painting = paintingCost([&] {
        Mix mix = start();
        for (int step = 0; step < Mix::steps; ++step) {
            mix.step(nullptr);
            mix.pause();
        }
    });

    Mix mix = start();
    RecordingCapture capture(desktop, 20'000'000);
    capture.waitForRest();
    const std::size_t first = capture.count();
    const Meter meter;
    Seconds judging{};
    test::Gap worst;
    for (int step = 0; step < Mix::steps; ++step) {
        const std::string what = mix.step(&capture);
        std::this_thread::sleep_for(mix.pause());
        const Seconds judgingFrom = threadCPUTime();
        const std::size_t frames = capture.count();
        const test::Picture screen = test::screenNow();
        const test::Gap gap = test::gapBetween(capture.pictureAfter(frames), screen, wholeScreen, mix.moving());
        judging += threadCPUTime() - judgingFrom;
        fmt::print(stderr, "mix {} step {}: {}, then {:.2f}, {} over 24\n", seed, step, what, gap.mean, gap.over24);
        worst.mean = std::max(worst.mean, gap.mean);
        worst.over24 = std::max(worst.over24, gap.over24);
    }
    const double load = (meter.cpu() - painting - judging) / meter.elapsed();
    mix.stop();
    const std::string name = fmt::format("rest.mix_{}.", seed);
    report(name + "error_mean", worst.mean);
    report(name + "over24", worst.over24);
    report(name + "most_kbit_in_a_second", 8.0 * static_cast<double>(capture.mostBytesInASecond(first)) / 1e3);
    report(name + "cpu_percent", 100 * load);
}

}  // namespace
}  // namespace wendrel::bench

int main(int argc, char** argv) {
    using namespace wendrel::bench;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
    const auto wanted = [&chosen](const char* group) {
        return chosen.empty() || std::ranges::count(chosen, group) > 0;
    };
    return measureOnDesktop([&](wendrel::test::Painter& painter, const wendrel::capture::CapturePlatform& desktop) {
        for (const Scenario& scenario : scenarios) {
            if (!wanted("still")) break;
            const PaintingLoad painting = paintingLoad(painter, scenario);
            for (const int bitrate : {20'000'000, 1'000'000}) measure(painter, desktop, scenario, bitrate, painting);
        }
        if (wanted("windows")) measureWindows(painter, desktop, runs);
        if (wanted("reading")) measureReading(painter, desktop, runs);
        if (wanted("spinner")) measureSpinner(painter, desktop, runs);
        if (wanted("rise")) measureRise(painter, desktop, runs);
        for (const unsigned seed : {1U, 2U, 3U}) {
            if (wanted("mix")) measureMix(painter, desktop, seed);
        }
    });
}
