#include "platform/linux/x_selection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace wendrel::platform {
namespace {

// Requests take turns with these, so that a late answer to one is not taken for the answer to the next.
constexpr const char* transferProperties[] = {"WENDREL_CLIPBOARD_0", "WENDREL_CLIPBOARD_1", "WENDREL_CLIPBOARD_2",
                                              "WENDREL_CLIPBOARD_3"};

bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char byte) { return byte < 0x80; });
}

}  // namespace

SelectionClient::SelectionClient(std::unique_ptr<XConnection> connection)
    : connection_(std::move(connection)),
      display_(connection_->display()),
      window_(XCreateSimpleWindow(display_, connection_->root(), 0, 0, 1, 1, 0, 0, 0)),
      clipboard_(connection_->atom("CLIPBOARD")),
      utf8_(connection_->atom("UTF8_STRING")) {}

SelectionOwner::SelectionOwner(std::unique_ptr<XConnection> connection)
    : SelectionClient(std::move(connection)),
      targets_(connection_->atom("TARGETS")),
      timestamp_(connection_->atom("TIMESTAMP")),
      plainText_(connection_->atom("text/plain;charset=utf-8")) {
    int firstError = 0;
    if (XFixesQueryExtension(display_, &firstFixesEvent_, &firstError)) {
        XFixesSelectSelectionInput(display_, window_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    }
}

void SelectionOwner::handleEvents() {
    connection_->drainEvents([this](XEvent& event) {
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == firstFixesEvent_ + XFixesSelectionNotify) {
            const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (change.owner == window_) ownedSince_ = change.selection_timestamp;
            ++changeCount_;
        }
    });
}

std::int64_t SelectionOwner::changeCount() {
    XSync(display_, False);
    handleEvents();
    return changeCount_;
}

bool SelectionOwner::own(std::string text) {
    text_ = std::move(text);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    const bool owned = XGetSelectionOwner(display_, clipboard_) == window_;
    handleEvents();
    return owned;
}

void SelectionOwner::answer(const XSelectionRequestEvent& request) {
    // Very old applications name no property.
    const Atom property = request.property != None ? request.property : request.target;
    XEvent reply{.xselection = {.type = SelectionNotify,
                                .requestor = request.requestor,
                                .selection = request.selection,
                                .target = request.target,
                                .property = convert(request.target, request.requestor, property) ? property : None,
                                .time = request.time}};
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

bool SelectionOwner::convert(Atom target, Window requestor, Atom property) {
    if (!text_) return false;
    const auto store = [&](Atom type, int format, const void* items, std::size_t count) {
        XChangeProperty(display_, requestor, property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(items), static_cast<int>(count));
    };
    std::vector<Atom> offered{targets_, timestamp_, utf8_, plainText_};
    if (isAscii(*text_)) offered.push_back(XA_STRING);

    if (std::ranges::find(offered, target) == offered.end()) return false;
    if (target == targets_) {
        store(XA_ATOM, 32, offered.data(), offered.size());
    } else if (target == timestamp_) {
        store(XA_INTEGER, 32, &ownedSince_, 1);
    } else {
        store(target, 8, text_->data(), text_->size());
    }
    return true;
}

SelectionReader::SelectionReader(std::unique_ptr<XConnection> connection)
    : SelectionClient(std::move(connection)), incremental_(connection_->atom("INCR")) {
    XSelectInput(display_, window_, PropertyChangeMask);
}

std::optional<std::string> SelectionReader::read(std::size_t maximumBytes) {
    const Atom property = connection_->atom(transferProperties[requests_++ % std::size(transferProperties)]);
    connection_->drainEvents([](XEvent&) {});
    XConvertSelection(display_, clipboard_, utf8_, property, window_, CurrentTime);
    const auto answer = awaitEvent([&](const XEvent& event) {
        return event.type == SelectionNotify &&
               (event.xselection.property == property || event.xselection.property == None);
    });
    if (!answer || answer->xselection.property == None) return std::nullopt;

    Piece piece = takeProperty(property, maximumBytes);
    if (piece.type == incremental_) return readPieces(property, maximumBytes);
    if (piece.type != utf8_ || piece.size > maximumBytes) return std::nullopt;
    return std::move(piece.bytes);
}

// Deleting the property is what asks the owner for the next piece.
SelectionReader::Piece SelectionReader::takeProperty(Atom property, std::size_t maximumBytes) {
    Piece piece;
    int format = 0;
    unsigned long count = 0, unread = 0;
    unsigned char* data = nullptr;
    const long words = static_cast<long>(maximumBytes / 4 + 1);
    XGetWindowProperty(display_, window_, property, 0, words, False, AnyPropertyType, &piece.type, &format, &count,
                       &unread, &data);
    const XOwned<unsigned char> owned(data);
    XDeleteProperty(display_, window_, property);
    XFlush(display_);
    if (data && format == 8) piece.bytes.assign(data, data + count);
    piece.size = count + unread;
    return piece;
}

// Unwanted text is still fetched to its end: an owner that is left waiting may serve nobody else.
std::optional<std::string> SelectionReader::readPieces(Atom property, std::size_t maximumBytes) {
    const auto isNextPiece = [&](const XEvent& event) {
        return event.type == PropertyNotify && event.xproperty.atom == property &&
               event.xproperty.state == PropertyNewValue;
    };
    const Uptime deadline = systemUptime() + transferTimeout;
    std::string text;
    bool wanted = true;
    while (systemUptime() < deadline && awaitEvent(isNextPiece)) {
        const Piece piece = takeProperty(property, wanted ? maximumBytes : 0);
        if (piece.type == None) continue;
        if (piece.size == 0) return wanted ? std::optional(text) : std::nullopt;
        wanted = wanted && piece.type == utf8_ && piece.size <= maximumBytes - text.size();
        if (wanted) text += piece.bytes;
    }
    return std::nullopt;
}

std::optional<XEvent> SelectionReader::awaitEvent(const std::function<bool(const XEvent&)>& isAwaited) {
    const Uptime deadline = systemUptime() + answerTimeout;
    for (;;) {
        while (!connection_->lost() && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (isAwaited(event)) return event;
        }
        const Seconds left = deadline - systemUptime();
        if (left <= 0s || connection_->lost()) return std::nullopt;
        pollfd readable{.fd = connection_->descriptor(), .events = POLLIN};
        ::poll(&readable, 1, static_cast<int>(std::ceil(milliseconds(left))));
    }
}

}  // namespace wendrel::platform
