// Covers part of the desktop with a window and paints known pictures in it. Positions are the window's own pixels.
// May be used from any thread; each call returns once the X server has drawn.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/queue.h"
#include "platform/geometry.h"
#include "support/rgb.h"

namespace wendrel::test {

class Painter {
public:
    // Upright bars of equal width, from the left. None is fully saturated, so that clipping hides no error.
    static constexpr std::array<Rgb, 8> barColors{{{235, 235, 235},
                                                   {200, 200, 30},
                                                   {30, 200, 200},
                                                   {30, 200, 30},
                                                   {200, 30, 200},
                                                   {200, 30, 30},
                                                   {30, 30, 200},
                                                   {20, 20, 20}}};
    static constexpr Rgb boxColor{250, 130, 10};
    static constexpr int boxSide = 120;
    // The text repeats after scrolling this far.
    static constexpr int textPeriod = 1'092;
    // A square of this side in the top left corner answers key presses.
    static constexpr int keyMarkSide = 64;
    static constexpr int caretWidth = 2;
    static constexpr int caretHeight = 20;

    explicit Painter(const platform::Rect& area = {0, 0, 1'920, 1'080});
    ~Painter();

    void paintColorBars();
    // Over the bars, and instead of the box before.
    void paintBox(int left, int top);
    // A page of black text on white, scrolled up by this many pixels.
    void paintText(int scrolled);
    // Coloured scraps all over, which have nothing in common with those of another seed.
    void paintConfetti(unsigned seed);
    // A full page of text on white in an 11 pt face, smoothed as a desktop draws it: black, but for some lines in
    // dark blue and some selected, white on blue, as a desktop shows them. It may be scrolled up by up to
    // `pageScroll` pixels. Text may be typed into one line, which then holds nothing else: each character more
    // changes only the place of that letter on the screen, as an editor draws it.
    struct Page {
        int scrolled = 0;
        int blueLines = 0;         // from `firstMarkedLine` on
        int highlightedLines = 0;  // from there too
        std::optional<int> typed;  // the first this many characters of `typedText`, on line `typedLine`
        int textLines = allLines;  // of the random text, from the top; a few make a nearly empty page
    };
    static constexpr int allLines = 1'000;
    static constexpr int pageScroll = 720;
    static constexpr int firstMarkedLine = 12;
    static constexpr int typedLine = 30;
    static constexpr std::string_view typedText =
        "the quick brown fox jumps over a lazy dog, and then the quick brown fox jumps over a lazy dog again";
    static constexpr Rgb darkBlue{10, 30, 150};
    static constexpr Rgb highlightBlue{53, 132, 228};
    void paintPage(const Page& page);
    void paintPage() { paintPage(Page{}); }
    // Where this many lines from `firstMarkedLine` on lie on a page that is not scrolled.
    platform::Rect markedLines(int lines);
    // Where the first this many characters of `typedText` lie on a page that is not scrolled, with the few pixels
    // that smoothing adds around them.
    platform::Rect typedArea(int characters);
    // Small pictures with sharp detail in strong colours, as icons are, over whatever was painted last.
    static constexpr int iconSide = 16;
    void paintIcons(const std::vector<std::pair<int, int>>& places);
    // Soft clouds of colour with fine grain in them, much as a photo is.
    void paintPlasma();
    // A text caret over whatever was painted last, or that picture again where it stood.
    void paintCaret(int left, int top, bool shown);
    // Fine grain in every pixel, each independent of its neighbours, so that no two seeds share any of it. Each of
    // red, green and blue spreads over this many levels around the middle one.
    void paintNoise(unsigned seed, int spread = 128);
    // A clock in the top right corner, beside whatever is painted, as a desktop's panel shows it: light digits on
    // dark, for this many seconds past ten o'clock. It stays over later pictures.
    void paintClock(int seconds);
    platform::Rect clockArea() const;
    // A spinner over whatever is painted, as a busy program shows one: a ring of dots on a light square, the dot of
    // this frame dark and the two before it fading. It stays over later pictures.
    static constexpr int spinnerSide = 24;
    void paintSpinner(int left, int top, int frame);
    // A small video over whatever is painted: a picture much as a photo is, which pans a few pixels and changes its
    // colours a little at each frame, as a camera's picture does. It stays over later pictures.
    static constexpr int videoWidth = 480;
    static constexpr int videoHeight = 270;
    void paintVideo(int left, int top, int frame);
    // The clock, the spinner and the video are left out of the pictures painted from now on, until painted again.
    void stopPaintingOver();

    // A window that opens over the picture, as a program's does: it maps black, and once its program has laid out its
    // picture, a page of text, it draws it from the top in strips of `windowStrip` rows one after another, as an X
    // client's picture goes to the server in requests of limited size. Later pictures go on beneath it until the next
    // that is painted in full, which closes it. Returns once the last strip is drawn.
    static constexpr int windowStrip = 31;
    static constexpr platform::Rect dialogArea{660, 390, 600, 300};
    void openWindow(const platform::Rect& area);

    // Calls `paint` with 0, 1, 2… on the painter's thread, until the handle is dropped.
    Handle animate(int framesPerSecond, std::function<void(int frame)> paint);

    // Takes the keyboard focus. From now on the mark has the colour `keyMarkColor` of the presses so far.
    void answerKeyPresses();
    static Rgb keyMarkColor(std::size_t presses) { return barColors[presses % barColors.size()]; }
    // When the answer to each press was sent to the server.
    std::vector<Uptime> keyPressTimes();

private:
    class Canvas;

    void draw(const std::function<void()>& requests);
    void readKeys();

    std::unique_ptr<Canvas> canvas_;
    std::vector<Uptime> keyPressTimes_;
    QueuePtr queue_ = makeThreadQueue("painter");
    Watch keyWatch_;
};

}  // namespace wendrel::test
