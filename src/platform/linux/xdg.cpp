#include "platform/linux/xdg.h"

#include <fmt/format.h>
#include <pwd.h>

#include "base/error.h"
#include "base/process.h"
#include "base/text.h"

namespace wendrel::platform {
namespace {

std::optional<Path> absoluteFolder(const char* variable) {
    Path path = environmentValue(variable);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

Path homeFolder() {
    if (const auto home = absoluteFolder("HOME")) return *home;
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir[0] != '/') throw posixError(ENOENT, "The home folder");
    return user->pw_dir;
}

// An argument is quoted for the command line, and that line is escaped again as a value of the file.
std::string quotedArgument(std::string argument) {
    for (const std::string special : {"\\", "\"", "`", "$"}) argument = replacing(argument, special, "\\" + special);
    return '"' + replacing(replacing(replacing(argument, "\\", "\\\\"), "\n", "\\n"), "%", "%%") + '"';
}

class AutostartEntry final : public LoginItem {
public:
    AutostartEntry(Path file, std::string contents) : file_(std::move(file)), contents_(std::move(contents)) {}

    // Desktops switch an entry off by adding a line to it.
    Status status() const override {
        std::optional<std::string> entry;
        try {
            entry = readFile(file_);
        } catch (const Error&) {
            return Status::notRegistered;
        }
        const auto has = [&](const char* line) { return entry->find(line) != std::string::npos; };
        const bool enabled = entry && !has("\nHidden=true") && !has("\nX-GNOME-Autostart-enabled=false");
        return enabled ? Status::enabled : Status::notRegistered;
    }

    void setRegistered(bool registered) override {
        if (registered) {
            replaceFile(file_, contents_);
        } else if (::unlink(file_.c_str()) < 0 && errno != ENOENT) {
            throw posixError(errno, file_.native());
        }
    }

    // An autostart entry never waits for approval, and there is no common settings page for it.
    void openSettings() override {}

private:
    Path file_;
    std::string contents_;
};

class XdgWorkspace final : public Workspace {
public:
    bool open(const std::string& target) override {
        // This desktop has no System Settings panes, and a leading "-" would be read as an option.
        if (target.empty() || target.starts_with('-') || target.starts_with("x-apple.systempreferences:")) return false;
        try {
            const ChildProcess opener({.arguments = {"xdg-open", target}, .detached = true});
            return true;
        } catch (const Error&) {
            return false;
        }
    }
};

}  // namespace

Folders xdgFolders() {
    const Path home = homeFolder();
    const Path caches = absoluteFolder("XDG_CACHE_HOME").value_or(home / ".cache");
    return {.configuration = absoluteFolder("XDG_CONFIG_HOME").value_or(home / ".config"),
            .applicationSupport = absoluteFolder("XDG_DATA_HOME").value_or(home / ".local/share"),
            .caches = caches,
            .runtime = absoluteFolder("XDG_RUNTIME_DIR").value_or(caches / "wendrel-runtime")};
}

std::unique_ptr<LoginItem> makeAutostartEntry(const Folders& folders, const std::string& identifier,
                                              const std::string& title, const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& argument : command) line += (line.empty() ? "" : " ") + quotedArgument(argument);
    return std::make_unique<AutostartEntry>(
        folders.configuration / "autostart" / (identifier + ".desktop"),
        fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n", title, line));
}

std::unique_ptr<Workspace> makeXdgWorkspace() {
    return std::make_unique<XdgWorkspace>();
}

}  // namespace wendrel::platform
