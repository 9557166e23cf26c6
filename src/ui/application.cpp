#include "ui/application.h"

#include <QAccessibleApplication>
#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QWindow>

#include "ui/widgets/sheet.h"

namespace wendrel::ui {
namespace {

constexpr Seconds hiddenLaunchDelay = 300ms;

// Qt would print a page about its plug-ins and abort.
void reportFailedStart(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;
    std::fputs("wendrel-host: cannot open an X display. Start it in a desktop session.\n", stderr);
    std::_Exit(EXIT_FAILURE);
}

// Qt leaves pop-up windows out of what it shows a screen reader, and the popover is one.
class AccessibleApplication : public QAccessibleApplication {
public:
    static QAccessibleInterface* make(const QString&, QObject* object) {
        return object == qApp ? new AccessibleApplication : nullptr;
    }

    int childCount() const override { return static_cast<int>(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == nullptr ? -1 : static_cast<int>(windows().indexOf(child->object()));
    }
    QAccessibleInterface* child(int index) const override {
        return QAccessible::queryAccessibleInterface(windows().value(index));
    }

private:
    // In the order in which they were made.
    static QObjectList windows() {
        QObjectList found;
        for (const QWindow* window : QApplication::allWindows()) {
            if (const QAccessibleInterface* root = window->accessibleRoot()) found.prepend(root->object());
        }
        return found;
    }
};

// Only while Qt starts, since the programs that we open must not inherit it.
Handle temporaryVariable(const char* name, const char* value) {
    const QByteArray old = qgetenv(name);
    qputenv(name, value);
    return Handle([name, old] { old.isNull() ? qunsetenv(name) : qputenv(name, old); });
}

}  // namespace

struct Toolkit::Parts {
    // Never the real command line, which holds an address from outside.
    std::array<std::string, 3> words{"wendrel-host", "-platform", "xcb"};
    std::array<char*, 4> arguments{words[0].data(), words[1].data(), words[2].data(), nullptr};
    int count = words.size();
    QApplication application{count, arguments.data()};
    QSocketNotifier mainQueue{QSocketNotifier::Read};
};

Toolkit::Toolkit(EventLoop& mainQueue) {
    // The platform layer keeps GLib's contexts to itself, and an OpenGL driver would only take up memory.
    const Handle noGlib = temporaryVariable("QT_NO_GLIB", "1");
    const Handle noOpenGL = temporaryVariable("QT_XCB_GL_INTEGRATION", "none");
    QAccessible::installFactory(AccessibleApplication::make);
    QApplication::setDesktopSettingsAware(false);
    const QtMessageHandler usualHandler = qInstallMessageHandler(reportFailedStart);
    parts_ = std::make_unique<Parts>();
    qInstallMessageHandler(usualHandler);

    QApplication::setDesktopFileName(platform::Bundle::identifier);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt would spread the painting of our small pictures over a thread for each core.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    applyApplicationStyle();
    parts_->mainQueue.setSocket(mainQueue.descriptor());
    parts_->mainQueue.setEnabled(true);
    QObject::connect(&parts_->mainQueue, &QSocketNotifier::activated, [&mainQueue] { mainQueue.poll(); });
}

Toolkit::~Toolkit() = default;

void Toolkit::run() {
    QApplication::exec();
}

void Toolkit::stop() {
    // `quit` would first ask each window, and the setup sheet says no.
    QApplication::exit();
}

HostApplication::HostApplication(host::HostModel& host, updates::AppUpdates& updates, Action onTerminate)
    : context_{host, updates, [this] { requestQuit(); }},
      onTerminate_(std::move(onTerminate)),
      window_(context_),
      status_(context_, [this] { showWindow(); }),
      tasks_(host.queue()) {}

HostApplication::~HostApplication() {
    delete refusal_;
}

void HostApplication::launch() {
    context_.host.activate();
    showWindow();
    if (context_.state.launchHidden() && !context_.state.showSetup()) {
        hiding_ = context_.host.queue()->after(hiddenLaunchDelay, [this] { window_.hide(); });
    }
}

void HostApplication::showWindow() {
    hiding_.reset();
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void HostApplication::requestQuit() {
    if (std::exchange(preparingTermination_, true)) return;
    // An open popover holds the keyboard, and a screen locker cannot lock without it.
    status_.close();
    tasks_.spawn(terminate());
}

Task<> HostApplication::terminate() {
    const bool allowed = co_await context_.host.prepareTermination();
    preparingTermination_ = false;
    allowed ? onTerminate_() : explainRefusal();
}

void HostApplication::explainRefusal() {
    Text title{"공유 폴더를 사용하는 앱을 닫아 주세요.", "Close apps using the shared folder.",
               "共有フォルダを使用中のアプリを閉じてください。", "请关闭正在使用 共享文件夹的应用。"};
    Text message{"Mac에서 열린 공유 파일을 닫은 뒤 Wendrel를 다시 종료하세요.",
                 "Close open shared files on the Mac, then quit Wendrel again.",
                 "Macで開いている共有ファイルを閉じてから、Wendrelを再度終了してください。",
                 "请关闭 Mac 上打开的共享文件，然后再次退出 Wendrel。"};
    if (const auto& error = context_.state.privacyScreenError()) {
        title = {"Mac 잠금을 확인하고 있습니다.", "Waiting for Mac lock.", "Macのロックを確認しています。",
                 "正在确认 Mac 锁定。"};
        message = *error;
    }
    delete refusal_;
    refusal_ = showAlert(nullptr, title, message, {{{"확인", "OK", "OK", "好"}, Role::prominent}});
}

}  // namespace wendrel::ui
