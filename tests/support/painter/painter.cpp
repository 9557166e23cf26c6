/*
 * Paints reproducible pictures in an X window of its own, for tests to compare with what a viewer
 * shows. The painting methods hand their requests to `draw`, which runs them on the painter's
 * queue, traps X errors and then reads waiting key presses. Full pictures are finished in a
 * pixmap, either the sheet or a cached page, and copied to the window; the clock, the spinner and
 * the video are then drawn again over the copy. The canvas remembers which pixmap it shows and
 * from which row, so that small parts can be restored later.
 */
#include "support/painter/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include "platform/linux/x_connection.h"

namespace wendrel::test {
namespace {

constexpr int lineHeight = 13;  // of the server's built-in font
constexpr int letterWidth = 6;
// A canvas of 1,920 by 1,080 gets 2,073,600 / 1,500 = 1,382 scraps.
constexpr int pixelsPerScrap = 1'500;
// Where smoothed text begins on a page, and how far its letters reach past their advance, either side.
constexpr int textLeft = 4;
// Without it, copying only the typed columns would leave behind the edges of letters that reach
// beyond their advance.
constexpr int smoothingMargin = 3;
// From when a program's window maps until it has its picture ready to draw.
constexpr auto layoutTime = 50ms;

// Smooth noise: random values on a grid of this spacing, blended between the points.
double noiseAt(const std::vector<double>& grid, int columns, int spacing, int x, int y) {
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with no slope at either end, so that the grid's lines do
    // not show as creases.
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    // With a spacing of 48, x = 100 lies in column 2, 4 pixels in, and is blended between the
    // values of columns 2 and 3.
    const int column = x / spacing, row = y / spacing;
    const double across = smooth(static_cast<double>(x % spacing) / spacing);
    const double down = smooth(static_cast<double>(y % spacing) / spacing);
    const auto value = [&](int c, int r) { return grid[static_cast<std::size_t>(r * columns + c)]; };
    const double upper = value(column, row) + (value(column + 1, row) - value(column, row)) * across;
    const double lower = value(column, row + 1) + (value(column + 1, row + 1) - value(column, row + 1)) * across;
    return upper + (lower - upper) * down;
}

// Soft clouds of colour with fine grain in them, much as a photo is: for each colour three octaves of smooth noise,
// the finest of them a grain of a few pixels.
class Plasma {
public:
    Plasma(unsigned seed, int width, int height) {
        std::mt19937 random(seed);
        for (auto& octaves : channels_) {
            for (const auto& [spacing, weight] : {std::pair(240, 70.0), std::pair(48, 30.0), std::pair(6, 12.0)}) {
                // One point more than the whole cells for a cell that is cut short, and one for
                // the far edge that `noiseAt` reads. A width of 1,920 at spacing 240 gives 10
                // columns; the last pixel lies in column 7 and reads column 8.
                const int columns = width / spacing + 2;
                std::vector<double> grid(static_cast<std::size_t>(columns * (height / spacing + 2)));
                // The three colours and their octaves draw from one generator in a fixed order, so
                // the seed and the size settle the whole picture, and changing the order changes
                // it.
                for (double& value : grid) value = std::uniform_real_distribution(-1.0, 1.0)(random);
                octaves.push_back({spacing, weight, columns, std::move(grid)});
            }
        }
    }

    // Each of red, green and blue, lifted by `lift` levels.
    Rgb at(int x, int y, std::array<double, 3> lift = {}) const {
        std::array<int, 3> levels{};
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // The weights add up to 112, so without a lift a level stays between 16 and 240. The
            // video's lift of up to 16 either way can bring it to 0 or 256, which the clamp below
            // holds at 255.
            double level = 128 + lift[channel];
            for (const Octave& octave : channels_[channel]) {
                level += octave.weight * noiseAt(octave.grid, octave.columns, octave.spacing, x, y);
            }
            levels[channel] = std::clamp(static_cast<int>(std::lround(level)), 0, 255);
        }
        return Rgb{levels[0], levels[1], levels[2]};
    }

private:
    struct Octave {
        int spacing;
        double weight;
        int columns;
        std::vector<double> grid;
    };
    std::array<std::vector<Octave>, 3> channels_;
};

// Indents by 0 to 16 spaces, then adds words of 2 to 9 letters until a random length below
// `longest` is reached. The last word may run up to 9 characters past that length, and an indent
// that already reaches it leaves the line blank. `longest` is a divisor, so it must not be 0.
std::string lineOfText(std::minstd_rand& random, std::size_t longest) {
    std::string line(random() % 5 * 4, ' ');
    for (const std::size_t length = random() % longest; line.size() < length; line += ' ') {
        for (auto letters = 2 + random() % 8; letters > 0; --letters) line += static_cast<char>('a' + random() % 26);
    }
    return line;
}

}  // namespace

// Pictures are made off screen and copied in one request, so that nobody sees one half done.
class Painter::Canvas {
public:
    explicit Canvas(const platform::Rect& area)
        : width(static_cast<int>(area.width)), height(static_cast<int>(area.height)) {
        if (!connection) throw std::runtime_error("There is no X server to paint on.");
        display = connection->display();
        // Override-redirect keeps a window manager from placing or framing the window. It does not
        // get the keyboard focus that way either, so `answerKeyPresses` takes it explicitly.
        XSetWindowAttributes attributes{.event_mask = KeyPressMask, .override_redirect = True};
        window = XCreateWindow(display, connection->root(), static_cast<int>(area.x), static_cast<int>(area.y), width,
                               height, 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect,
                               &attributes);
        pen_ = XCreateGC(display, window, 0, nullptr);
        // Otherwise every copy with this pen would send an exposure or no-exposure event back, to
        // be drained along with the key presses.
        XSetGraphicsExposures(display, pen_, False);
        // `makePixmap` names the window as its drawable, so the window has to exist by now.
        sheet = makePixmap(height);
        XMapRaised(display, window);
    }
    // Runs while `connection` is still open, since members are destroyed only after this body. The
    // window and the pixmaps are left to the server, which frees a client's resources when its
    // connection ends.
    ~Canvas() {
        if (videoImage_) XDestroyImage(videoImage_);
        if (font_) XftFontClose(display, font_);
        XFreeGC(display, pen_);
    }

    void fill(Drawable target, Rgb color, int left, int top, int fillWidth, int fillHeight) {
        // Packs the levels as a 24-bit pixel with red on top: {40, 40, 40} becomes 0x282828. Each
        // level has to be within 0 to 255, or it would spill into its neighbour.
        XSetForeground(display, pen_, color.red << 16 | color.green << 8 | color.blue);
        XFillRectangle(display, target, pen_, left, top, fillWidth, fillHeight);
    }

    void fillSheetWithBars() {
        const int count = barColors.size();
        // Each bar is filled far past its own right edge and the next one paints over the excess,
        // so a width that does not divide evenly leaves no gap.
        for (int bar = 0; bar < count; ++bar) fill(sheet, barColors[bar], bar * width / count, 0, width, height);
    }

    void show(Pixmap source, int sourceTop = 0) {
        // Copies into the canvas are clipped by its child windows, so an opened window has to go
        // first or it would stay on top of the new picture.
        if (opened_ != None) XDestroyWindow(display, std::exchange(opened_, None));
        XCopyArea(display, source, window, pen_, 0, sourceTop, width, height, 0, 0);
        shown_ = {source, sourceTop};
        drawWhatStaysOver();
    }

    bool isShown(Pixmap source, int sourceTop) const { return shown_ == std::pair(source, sourceTop); }

    // Of the picture shown last.
    void showPart(int left, int top, int partWidth, int partHeight) {
        // The window's rows are offset by the row the picture was shown from: with a page shown
        // from row 30, a part at top 100 comes from row 130 of the pixmap. Something must have
        // been shown before, which the painter's constructor sees to.
        XCopyArea(display, shown_.first, window, pen_, left, shown_.second + top, partWidth, partHeight, left, top);
    }

    // Into the sheet, row by row, in the colours of a 24-bit screen.
    void putOnSheet(const std::function<Rgb(int x, int y)>& colorAt) {
        // Fetched only to get an image in the server's own format. Its single row is overwritten
        // and sent once for each row of the sheet.
        XImage* image = XGetImage(display, sheet, 0, 0, width, 1, AllPlanes, ZPixmap);
        if (!image) throw std::runtime_error("The X server has no image of the sheet.");
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb color = colorAt(x, y);
                XPutPixel(image, x, 0, color.red << 16 | color.green << 8 | color.blue);
            }
            XPutImage(display, sheet, pen_, image, 0, 0, 0, y, width, 1);
        }
        XDestroyImage(image);
    }

    // The rest of the window should already match the sheet, since `shown_` afterwards stands for
    // the whole of it and `showPart` restores from there.
    void showPartOfSheet(int left, int top, int right, int bottom) {
        XCopyArea(display, sheet, window, pen_, left, top, right - left, bottom - top, left, top);
        shown_ = {sheet, 0};
        drawWhatStaysOver();
    }

    // A child of the canvas, so that whatever the canvas draws later goes on beneath it. Its page is ready first.
    void openWindow(const platform::Rect& area) {
        smoothPage(Page{});
        if (opened_ != None) XDestroyWindow(display, opened_);
        // The server fills the new window with pixel 0 when it maps, so it stays blank until the
        // first strip arrives.
        XSetWindowAttributes attributes{.background_pixel = 0, .override_redirect = True};
        opened_ =
            XCreateWindow(display, window, static_cast<int>(area.x), static_cast<int>(area.y),
                          static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        openedArea_ = area;
        XMapRaised(display, opened_);
    }

    // The rows of the page from this one on, as far as the window's strip reaches.
    void drawWindowStrip(int top) {
        // A full picture shown between two strips destroys the window, and the strips that remain
        // then draw nothing.
        if (opened_ == None) return;
        const Pixmap page = smoothPage(Page{}).page;
        XCopyArea(display, page, opened_, pen_, 0, top, static_cast<unsigned>(openedArea_.width), windowStrip, 0, top);
    }

    // Made once and kept. It is `textPeriod` taller than the canvas, so that every offset below
    // `textPeriod` still has a full canvas of rows beneath it.
    Pixmap textPage() {
        if (page_ != None) return page_;
        page_ = makePixmap(textPeriod + height);
        fill(page_, {255, 255, 255}, 0, 0, width, textPeriod + height);
        XSetForeground(display, pen_, 0);
        std::minstd_rand random;
        for (int top = 0; top < textPeriod + height; top += lineHeight) {
            // Starting the sequence again makes the rows from `textPeriod` on equal those from 0,
            // so that scrolling wraps without a jump. This relies on `textPeriod` being a multiple
            // of `lineHeight`; otherwise `top` would step over it.
            if (top % textPeriod == 0) random.seed();
            const std::string line = lineOfText(random, width / letterWidth);
            XDrawString(display, page_, pen_, 0, top + lineHeight - 2, line.data(), static_cast<int>(line.size()));
        }
        return page_;
    }

    // Of a page as `smoothPage` leaves it: the columns that typing changed since, if it did.
    struct PageChange {
        Pixmap page;
        std::optional<std::pair<int, int>> typedColumns;
    };

    // In pixels at 96 dots an inch, as 11 pt text is on most desktops.
    PageChange smoothPage(const Page& look) {
        // The key holds whether a line is kept for typing but not how much is typed, so each
        // further letter changes one line of a cached page instead of drawing a new one. The
        // scroll offset is left out too, since one pixmap serves them all.
        const PageLook key{look.blueLines, look.highlightedLines, look.textLines, look.typed.has_value()};
        auto found = smoothPages_.find(key);
        if (found == smoothPages_.end()) found = smoothPages_.emplace(key, drawPage(look)).first;
        SmoothPage& page = found->second;
        const int typed = std::clamp(look.typed.value_or(0), 0, static_cast<int>(typedText.size()));
        // A new page holds no typed letters, so a first call with 0 or no typed text ends here as
        // well.
        if (typed == page.typed) return {page.pixmap, std::nullopt};

        const int lineTop = firstLineTop + typedLine * lineSpacing;
        fill(page.pixmap, {255, 255, 255}, 0, lineTop, width, lineSpacing);
        // Puts the baseline where `drawPage` would for this line: 2 for the first line's top, 2
        // more and the ascent make its `ascent + 4`. The two have to change together.
        drawText(page.pixmap, {0, 0, 0}, textLeft, lineTop + font()->ascent + 2, typedText.substr(0, typed));
        // The whole line was redrawn, but only these columns differ. Going from 3 letters to 5, or
        // back from 5 to 3, gives the stretch from the end of the third to the end of the fifth,
        // plus the margin on both sides.
        const std::pair columns(typedRight(std::min(typed, page.typed)) - smoothingMargin,
                                typedRight(std::max(typed, page.typed)) + smoothingMargin);
        page.typed = typed;
        return {page.pixmap, columns};
    }

    // Where the first `characters` of the typed text end.
    int typedRight(int characters) {
        XGlyphInfo extents;
        XftTextExtents8(display, font(), reinterpret_cast<const FcChar8*>(typedText.data()), characters, &extents);
        // `xOff` is the advance, where a next letter would start, and not the width of the ink.
        return textLeft + extents.xOff;
    }

    void drawText(Drawable target, Rgb color, int left, int baseline, std::string_view text) {
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        const Colormap colormap = DefaultColormap(display, screen);
        XftDraw* drawing = XftDrawCreate(display, target, visual, colormap);
        // Widens 8 bits to the 16 that XRender takes, so that the ends meet: 255 becomes 0xffff
        // and 128 becomes 0x8080.
        const auto level = [](int value) { return static_cast<unsigned short>(value * 0x101); };
        const XRenderColor wanted{level(color.red), level(color.green), level(color.blue), 0xffff};
        XftColor pen;
        XftColorAllocValue(display, visual, colormap, &wanted, &pen);
        XftDrawString8(drawing, &pen, font(), left, baseline, reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()));
        XftColorFree(display, visual, colormap, &pen);
        XftDrawDestroy(drawing);
    }

    platform::Rect clockArea() const { return {static_cast<double>(width - clockWidth), 0, clockWidth, clockHeight}; }

    // Each of the three does nothing while its state is unset. The video comes last, so it lies on
    // top where they overlap.
    void drawWhatStaysOver() {
        drawClock();
        drawSpinner();
        drawVideo();
    }

    void drawClock() {
        if (!clock) return;
        const platform::Rect area = clockArea();
        const auto left = static_cast<int>(area.x);
        fill(window, {40, 40, 40}, left, 0, clockWidth, clockHeight);
        // Counts from 10:00:00, so 75 reads 10:01:15. The hour is fixed and the minutes start
        // again after 3,600 seconds.
        const std::string digits = fmt::format("10:{:02}:{:02}", *clock / 60 % 60, *clock % 60);
        drawText(window, {230, 230, 230}, left + 8, clockHeight - 6, digits);
    }

    void drawSpinner() {
        if (!spinner) return;
        constexpr int dots = 8, ringRadius = 8, dotSide = 6, fading = 3;
        const auto [left, top, frame] = *spinner;
        fill(window, {235, 235, 235}, left, top, spinnerSide, spinnerSide);
        for (int dot = 0; dot < dots; ++dot) {
            // How many frames ago the dot was the leading one. The second remainder is needed
            // because C++ gives a negative one for a negative number: at frame 0, dot 3 has -3,
            // which becomes 5.
            const int age = ((frame - dot) % dots + dots) % dots;
            // Ages 0, 1 and 2 give the levels 40, 100 and 160, and older dots stay at 200.
            const int level = age < fading ? 40 + 60 * age : 200;
            XSetForeground(display, pen_, static_cast<unsigned long>(level) * 0x010101);
            const double angle = 2 * std::numbers::pi * dot / dots;
            // Sine across and minus cosine down put dot 0 at the top and the others clockwise from
            // it.
            const int centreX = left + spinnerSide / 2 + static_cast<int>(std::lround(ringRadius * std::sin(angle)));
            const int centreY = top + spinnerSide / 2 - static_cast<int>(std::lround(ringRadius * std::cos(angle)));
            // X measures arcs in 64ths of a degree, so this is a full disc.
            XFillArc(display, window, pen_, centreX - dotSide / 2, centreY - dotSide / 2, dotSide, dotSide, 0,
                     360 * 64);
        }
    }

    // A window onto a picture twice the video's size that pans to and fro across it, a few pixels a frame, while its
    // colours drift. Made off screen, as every picture is, since the server takes an image this large in pieces.
    void drawVideo() {
        if (!video) return;
        constexpr int panX = 3, panY = 2;
        constexpr double drift = 16, driftFrames = 40;
        // Built on the first frame only, since filling the grids and allocating the image need not
        // be repeated. Later frames reuse the image and its pixmap.
        if (!videoImage_) {
            videoScene_.emplace(3, 2 * videoWidth, 2 * videoHeight);
            const int screen = DefaultScreen(display);
            // `XDestroyImage` releases the pixels with `free`, so they have to come from `malloc`.
            auto* pixels = static_cast<char*>(std::malloc(std::size_t{4} * videoWidth * videoHeight));
            videoImage_ = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                       0, pixels, videoWidth, videoHeight, 32, 0);
            videoSheet_ = XCreatePixmap(display, window, videoWidth, videoHeight, DefaultDepth(display, screen));
        }
        const auto [left, top, frame] = *video;
        // To and fro, so that the window never leaves the picture.
        const auto across = [](int travelled, int range) {
            // Rises to `range` and falls back: with a range of 100, 70 travelled gives 70, and 130
            // gives 70 again on the way back.
            const int place = travelled % (2 * range);
            return place < range ? place : 2 * range - place;
        };
        // The offsets reach at most the video's own width and height, and the scene is twice as
        // large each way, so no pixel is read from outside it.
        const int fromX = across(panX * frame, videoWidth), fromY = across(panY * frame, videoHeight);
        // The colours return to where they were every 40 frames. The offsets of 2 and 4 radians
        // keep red, green and blue out of step, so that the hue changes and not just the
        // brightness.
        const double phase = 2 * std::numbers::pi * frame / driftFrames;
        const std::array lift{drift * std::sin(phase), drift * std::sin(phase + 2), drift * std::sin(phase + 4)};
        for (int y = 0; y < videoHeight; ++y) {
            for (int x = 0; x < videoWidth; ++x) {
                const Rgb color = videoScene_->at(fromX + x, fromY + y, lift);
                XPutPixel(videoImage_, x, y, color.red << 16 | color.green << 8 | color.blue);
            }
        }
        XPutImage(display, videoSheet_, pen_, videoImage_, 0, 0, 0, 0, videoWidth, videoHeight);
        XCopyArea(display, videoSheet_, window, pen_, 0, 0, videoWidth, videoHeight, left, top);
    }

    XftFont* font() {
        if (font_) return font_;
        font_ = XftFontOpenName(display, DefaultScreen(display), "DejaVu Sans:pixelsize=15:antialias=true");
        if (!font_) throw std::runtime_error("There is no font for text.");
        // Both layout values are 0 until the font is open, so code that uses them has to come
        // through `font()` first, directly or by way of `typedRight` or `smoothPage`.
        lineSpacing = font_->height + 3;
        firstLineTop = 2;
        return font_;
    }

    // Declared first because the constructor's other steps need it, and so destroyed last.
    const std::unique_ptr<platform::XConnection> connection = platform::XConnection::open();
    const int width;
    const int height;
    Display* display = nullptr;
    Window window = None;
    Pixmap sheet = None;
    // Where the last box was painted, so that the next one can wipe it. Unset after pictures that
    // replace the whole sheet by other means.
    std::optional<XPoint> box;
    std::optional<int> clock;
    std::optional<std::tuple<int, int, int>> spinner;  // left, top and frame
    std::optional<std::tuple<int, int, int>> video;    // left, top and frame
    int lineSpacing = 0;
    int firstLineTop = 0;

private:
    static constexpr int clockWidth = 120;
    static constexpr int clockHeight = 24;

    // Blue lines, selected lines, lines of text, and whether a line is kept for typing.
    using PageLook = std::tuple<int, int, int, bool>;
    struct SmoothPage {
        Pixmap pixmap;
        // The number of letters that the pixmap holds now, which may differ from what the window
        // last showed.
        int typed = 0;
    };

    Pixmap drawPage(const Page& look) {
        // The extra rows let a page be shown from any offset up to `pageScroll` without being
        // drawn again.
        const Pixmap page = makePixmap(height + pageScroll);
        fill(page, {255, 255, 255}, 0, 0, width, height + pageScroll);
        std::minstd_rand random(11);
        const int ascent = font()->ascent;
        for (int line = 0, baseline = ascent + 4; baseline < height + pageScroll; ++line, baseline += lineSpacing) {
            // Every line draws its text from the same sequence, so that pages differ only where they are meant to.
            const std::string text = lineOfText(random, static_cast<std::size_t>(width) / 7);
            if (line >= look.textLines || (look.typed && line == typedLine)) continue;
            // Highlighting wins over blue. With 2 highlighted and 5 blue lines, the first two
            // marked lines are white on blue, the next three are dark blue and the rest black.
            const int marked = line - firstMarkedLine;
            const bool highlighted = marked >= 0 && marked < look.highlightedLines;
            if (highlighted) fill(page, highlightBlue, 0, baseline - ascent - 2, width, lineSpacing);
            const Rgb color = highlighted                              ? Rgb{255, 255, 255}
                              : marked >= 0 && marked < look.blueLines ? darkBlue
                                                                       : Rgb{0, 0, 0};
            drawText(page, color, textLeft, baseline, text);
        }
        return page;
    }

    Pixmap makePixmap(int pixmapHeight) const {
        return XCreatePixmap(display, window, width, pixmapHeight, DefaultDepth(display, DefaultScreen(display)));
    }

    GC pen_ = nullptr;
    XftFont* font_ = nullptr;
    std::optional<Plasma> videoScene_;
    XImage* videoImage_ = nullptr;
    Pixmap videoSheet_ = None;
    Pixmap page_ = None;
    std::map<PageLook, SmoothPage> smoothPages_;
    // The pixmap and its first visible row. `showPart` restores from it, and `paintPage` uses it
    // to tell whether a partial copy will do.
    std::pair<Pixmap, int> shown_{None, 0};
    Window opened_ = None;
    platform::Rect openedArea_;
};

// Starting with the bars also gives `shown_` a real pixmap before any part is restored.
Painter::Painter(const platform::Rect& area) : canvas_(std::make_unique<Canvas>(area)) {
    paintColorBars();
}

// The watch is dropped on the queue, where its callback runs, so that `readKeys` cannot be under
// way while the canvas goes.
Painter::~Painter() {
    queue_->perform([this] { keyWatch_.reset(); });
}

void Painter::draw(const std::function<void()>& requests) {
    queue_->perform([&] {
        if (canvas_->connection->trap(requests) != 0) throw std::runtime_error("The X server refused to paint.");
        // Talking to the server can move key events into Xlib's own queue, where they no longer
        // make the descriptor readable. Without this they could wait there until some later event.
        readKeys();
    });
}

void Painter::paintColorBars() {
    draw([this] {
        canvas_->fillSheetWithBars();
        canvas_->show(canvas_->sheet);
        canvas_->box.reset();
    });
}

void Painter::paintBox(int left, int top) {
    draw([&] {
        canvas_->fillSheetWithBars();
        canvas_->fill(canvas_->sheet, boxColor, left, top, boxSide, boxSide);
        const XPoint now{static_cast<short>(left), static_cast<short>(top)};
        // With no earlier box, `before` equals `now` and only the new box is copied. Otherwise the
        // copy spans both, so the bars in the sheet wipe the old one: moving from left 100 to 130
        // copies from 100 to 130 + `boxSide`.
        const XPoint before = std::exchange(canvas_->box, now).value_or(now);
        canvas_->showPartOfSheet(std::min(now.x, before.x), std::min(now.y, before.y),
                                 std::max(now.x, before.x) + boxSide, std::max(now.y, before.y) + boxSide);
    });
}

void Painter::paintText(int scrolled) {
    draw([&] { canvas_->show(canvas_->textPage(), scrolled % textPeriod); });
}

void Painter::paintConfetti(unsigned seed) {
    draw([&] {
        std::mt19937 random(seed);
        const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
        canvas_->fill(canvas_->sheet, {128, 128, 128}, 0, 0, canvas_->width, canvas_->height);
        for (int scraps = canvas_->width * canvas_->height / pixelsPerScrap; scraps > 0; --scraps) {
            // Greys of 90 to 165 in each colour, 8 to 47 pixels a side. Scraps that cross the edge
            // are clipped by the server.
            canvas_->fill(canvas_->sheet, {90 + below(76), 90 + below(76), 90 + below(76)}, below(canvas_->width),
                          below(canvas_->height), 8 + below(40), 8 + below(40));
        }
        canvas_->show(canvas_->sheet);
    });
}

void Painter::paintPage(const Page& page) {
    draw([&] {
        // The pixmap has no more than `pageScroll` rows to spare below the canvas.
        const int top = std::clamp(page.scrolled, 0, pageScroll);
        const auto [pixmap, typedColumns] = canvas_->smoothPage(page);
        // Copying a few columns is enough only if the window already shows this very page at this
        // offset. After another picture or a scroll the whole page is copied.
        if (typedColumns && canvas_->isShown(pixmap, top)) {
            // Only the letters that came or went, as an editor redraws them.
            const auto [left, right] = *typedColumns;
            // In the page's own rows. Subtracting `top` gives the row in the window, and
            // `showPart` adds it again to find the source.
            const int lineTop = canvas_->firstLineTop + typedLine * canvas_->lineSpacing;
            canvas_->showPart(left, lineTop - top, right - left, canvas_->lineSpacing);
        } else {
            canvas_->show(pixmap, top);
        }
    });
}

platform::Rect Painter::markedLines(int lines) {
    return queue_->perform([&] {
        // Called for its effect: it sets the line spacing if no page has been drawn yet. The area
        // returned is that of an unscrolled page.
        canvas_->font();
        const int top = canvas_->firstLineTop + firstMarkedLine * canvas_->lineSpacing;
        return platform::Rect{0, static_cast<double>(top), static_cast<double>(canvas_->width),
                              static_cast<double>(lines * canvas_->lineSpacing)};
    });
}

platform::Rect Painter::typedArea(int characters) {
    return queue_->perform([&] {
        // `typedRight` also opens the font, so it has to come before the line spacing is used
        // below.
        const int right = canvas_->typedRight(characters) + smoothingMargin;
        const int top = canvas_->firstLineTop + typedLine * canvas_->lineSpacing;
        return platform::Rect{0, static_cast<double>(top), static_cast<double>(right),
                              static_cast<double>(canvas_->lineSpacing)};
    });
}

void Painter::paintIcons(const std::vector<std::pair<int, int>>& places) {
    draw([&] {
        for (std::size_t icon = 0; icon < places.size(); ++icon) {
            const auto [left, top] = places[icon];
            // Leaves out the first and last of the bar colours: with eight of them, the icons
            // would go through numbers 1 to 6 and start again.
            const Rgb color = barColors[1 + icon % (barColors.size() - 2)];
            const Drawable window = canvas_->window;
            // Icons go straight into the window and not into the sheet, so the next full picture
            // wipes them and `showPart` restores what was beneath.
            canvas_->fill(window, {255, 255, 255}, left, top, iconSide, iconSide);
            canvas_->fill(window, color, left + 1, top + 1, iconSide - 2, iconSide - 2);
            for (int step = 2; step < iconSide - 2; step += 3) {
                canvas_->fill(window, {10, 10, 10}, left + step, top + step, 2, 2);
                canvas_->fill(window, {250, 250, 250}, left + iconSide - 2 - step, top + step, 2, 2);
            }
        }
    });
}

void Painter::paintPlasma() {
    draw([this] {
        // The fixed seed makes the picture the same on every canvas of this size.
        const Plasma plasma(7, canvas_->width, canvas_->height);
        canvas_->putOnSheet([&](int x, int y) { return plasma.at(x, y); });
        canvas_->show(canvas_->sheet);
        canvas_->box.reset();
    });
}

void Painter::paintCaret(int left, int top, bool shown) {
    draw([&] {
        if (shown) {
            canvas_->fill(canvas_->window, {0, 0, 0}, left, top, caretWidth, caretHeight);
        } else {
            // The caret was drawn in the window alone, so hiding it means copying that part of the
            // current picture back.
            canvas_->showPart(left, top, caretWidth, caretHeight);
        }
    });
}

void Painter::paintNoise(unsigned seed, int spread) {
    draw([&] {
        std::mt19937 random(seed);
        // Around the middle, and for a spread of up to 128 levels never near either end, so that clipping hides no
        // error.
        const int lowest = 128 - spread / 2;
        // A spread of 100 gives levels from 78 to 177. The spread is a divisor, so it has to be at
        // least 1.
        const auto level = [&](std::uint32_t bits) {
            return lowest + static_cast<int>((bits & 255) % static_cast<std::uint32_t>(spread));
        };
        canvas_->putOnSheet([&](int, int) {
            // One number serves all three colours, each taking a byte of its own.
            const std::uint32_t bits = random();
            return Rgb{level(bits), level(bits >> 8), level(bits >> 16)};
        });
        canvas_->show(canvas_->sheet);
        canvas_->box.reset();
    });
}

void Painter::paintClock(int seconds) {
    draw([&] {
        // Kept as well as drawn, so that later full pictures put the clock back on top.
        canvas_->clock = seconds;
        canvas_->drawClock();
    });
}

void Painter::paintSpinner(int left, int top, int frame) {
    draw([&] {
        canvas_->spinner = {left, top, frame};
        canvas_->drawSpinner();
    });
}

// Only forgets the three. What they have drawn stays in the window until another picture covers
// it.
void Painter::stopPaintingOver() {
    draw([this] {
        canvas_->clock.reset();
        canvas_->spinner.reset();
        canvas_->video.reset();
    });
}

void Painter::paintVideo(int left, int top, int frame) {
    draw([&] {
        canvas_->video = {left, top, frame};
        canvas_->drawVideo();
    });
}

void Painter::openWindow(const platform::Rect& area) {
    draw([&] { canvas_->openWindow(area); });
    // From the caller's thread, so that animations go on meanwhile. Each strip is a request of its own, which the
    // server has drawn before the next comes.
    std::this_thread::sleep_for(layoutTime);
    // The last strip may reach below the window, where the server clips it.
    for (int top = 0; top < static_cast<int>(area.height); top += windowStrip) {
        draw([&] { canvas_->drawWindowStrip(top); });
    }
}

platform::Rect Painter::clockArea() const {
    // Needs no turn on the queue, since it reads only constants and the canvas's fixed width.
    return canvas_->clockArea();
}

Handle Painter::animate(int framesPerSecond, std::function<void(int)> paint) {
    // The callback gets 0, 1, 2 and so on, and runs on the queue, as the painting methods do.
    Timer timer = queue_->every(Seconds(1.0 / framesPerSecond),
                                [paint = std::move(paint), frame = 0]() mutable { paint(frame++); });
    // Resetting the timer on the queue means that no callback is running once the handle has been
    // released. A callback that refers to the painter needs its handle released before the painter
    // goes.
    return Handle([queue = queue_, timer = std::move(timer)]() mutable { queue->perform([&] { timer.reset(); }); });
}

void Painter::answerKeyPresses() {
    draw([this] {
        XSetInputFocus(canvas_->display, canvas_->window, RevertToPointerRoot, CurrentTime);
        // Shows the mark for the presses counted so far, so that a viewer can tell the next press
        // by its change of colour.
        canvas_->fill(canvas_->window, keyMarkColor(keyPressTimes_.size()), 0, 0, keyMarkSide, keyMarkSide);
        // The old watch goes first, so that a second call never leaves two on the same descriptor.
        keyWatch_.reset();
        keyWatch_ = queue_->watch(canvas_->connection->descriptor(), Readiness::readable, [this] { readKeys(); });
    });
}

void Painter::readKeys() {
    canvas_->connection->drainEvents([this](XEvent& event) {
        // Without a watch the events are still drained, but presses are neither counted nor
        // answered.
        if (event.type != KeyPress || !keyWatch_) return;
        // The time at which the queue read the press, not the one the server stamped on it.
        keyPressTimes_.push_back(queue_->now());
        canvas_->fill(canvas_->window, keyMarkColor(keyPressTimes_.size()), 0, 0, keyMarkSide, keyMarkSide);
        // When the watch calls this, no further request follows that would send the buffered mark
        // on its way.
        XFlush(canvas_->display);
    });
    // A broken connection can keep its descriptor readable, and the watch would then fire without
    // end.
    if (canvas_->connection->lost()) keyWatch_.reset();
}

std::vector<Uptime> Painter::keyPressTimes() {
    // Copied on the queue, because `readKeys` adds to the list there.
    return queue_->perform([this] { return keyPressTimes_; });
}

}  // namespace wendrel::test
