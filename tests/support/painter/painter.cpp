#include "support/painter/painter.h"

#include <random>
#include <stdexcept>
#include <string>

#include "platform/linux/x_connection.h"

namespace wendrel::test {
namespace {

constexpr int lineHeight = 13;  // of the server's built-in font
constexpr int letterWidth = 6;
constexpr int pixelsPerScrap = 1'500;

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
        XSetWindowAttributes attributes{.event_mask = KeyPressMask, .override_redirect = True};
        window = XCreateWindow(display, connection->root(), static_cast<int>(area.x), static_cast<int>(area.y), width,
                               height, 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWOverrideRedirect,
                               &attributes);
        pen_ = XCreateGC(display, window, 0, nullptr);
        XSetGraphicsExposures(display, pen_, False);
        sheet = makePixmap(height);
        XMapRaised(display, window);
    }
    ~Canvas() { XFreeGC(display, pen_); }

    void fill(Drawable target, Rgb color, int left, int top, int fillWidth, int fillHeight) {
        XSetForeground(display, pen_, color.red << 16 | color.green << 8 | color.blue);
        XFillRectangle(display, target, pen_, left, top, fillWidth, fillHeight);
    }

    void fillSheetWithBars() {
        const int count = barColors.size();
        for (int bar = 0; bar < count; ++bar) fill(sheet, barColors[bar], bar * width / count, 0, width, height);
    }

    void show(Pixmap source, int sourceTop = 0) {
        XCopyArea(display, source, window, pen_, 0, sourceTop, width, height, 0, 0);
    }

    void showPartOfSheet(int left, int top, int right, int bottom) {
        XCopyArea(display, sheet, window, pen_, left, top, right - left, bottom - top, left, top);
    }

    Pixmap textPage() {
        if (page_ != None) return page_;
        page_ = makePixmap(textPeriod + height);
        fill(page_, {255, 255, 255}, 0, 0, width, textPeriod + height);
        XSetForeground(display, pen_, 0);
        std::minstd_rand random;
        for (int top = 0; top < textPeriod + height; top += lineHeight) {
            if (top % textPeriod == 0) random.seed();
            const std::string line = lineOfText(random, width / letterWidth);
            XDrawString(display, page_, pen_, 0, top + lineHeight - 2, line.data(), static_cast<int>(line.size()));
        }
        return page_;
    }

    const std::unique_ptr<platform::XConnection> connection = platform::XConnection::open();
    const int width;
    const int height;
    Display* display = nullptr;
    Window window = None;
    Pixmap sheet = None;
    std::optional<XPoint> box;

private:
    Pixmap makePixmap(int pixmapHeight) const {
        return XCreatePixmap(display, window, width, pixmapHeight, DefaultDepth(display, DefaultScreen(display)));
    }

    GC pen_ = nullptr;
    Pixmap page_ = None;
};

Painter::Painter(const platform::Rect& area) : canvas_(std::make_unique<Canvas>(area)) {
    paintColorBars();
}

Painter::~Painter() {
    queue_->perform([this] { keyWatch_.reset(); });
}

void Painter::draw(const std::function<void()>& requests) {
    queue_->perform([&] {
        if (canvas_->connection->trap(requests) != 0) throw std::runtime_error("The X server refused to paint.");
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
            canvas_->fill(canvas_->sheet, {90 + below(76), 90 + below(76), 90 + below(76)}, below(canvas_->width),
                          below(canvas_->height), 8 + below(40), 8 + below(40));
        }
        canvas_->show(canvas_->sheet);
    });
}

Handle Painter::animate(int framesPerSecond, std::function<void(int)> paint) {
    Timer timer = queue_->every(Seconds(1.0 / framesPerSecond),
                                [paint = std::move(paint), frame = 0]() mutable { paint(frame++); });
    return Handle([queue = queue_, timer = std::move(timer)]() mutable { queue->perform([&] { timer.reset(); }); });
}

void Painter::answerKeyPresses() {
    draw([this] {
        XSetInputFocus(canvas_->display, canvas_->window, RevertToPointerRoot, CurrentTime);
        canvas_->fill(canvas_->window, keyMarkColor(keyPressTimes_.size()), 0, 0, keyMarkSide, keyMarkSide);
        keyWatch_.reset();
        keyWatch_ = queue_->watch(canvas_->connection->descriptor(), Readiness::readable, [this] { readKeys(); });
    });
}

void Painter::readKeys() {
    canvas_->connection->drainEvents([this](XEvent& event) {
        if (event.type != KeyPress || !keyWatch_) return;
        keyPressTimes_.push_back(queue_->now());
        canvas_->fill(canvas_->window, keyMarkColor(keyPressTimes_.size()), 0, 0, keyMarkSide, keyMarkSide);
        XFlush(canvas_->display);
    });
    if (canvas_->connection->lost()) keyWatch_.reset();
}

std::vector<Uptime> Painter::keyPressTimes() {
    return queue_->perform([this] { return keyPressTimes_; });
}

}  // namespace wendrel::test
