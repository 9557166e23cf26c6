/*
 * Keeps a map of device names in the user defaults under a random owner, and runs the process that
 * can put them back. Each lease gets a new owner, which also goes on the tool's command line, so a
 * tool from an earlier lease no longer matches. Nothing is cached: each query reads the store
 * again.
 */
#include "audio/route_lease.h"

#include "base/text.h"
#include "base/uuid.h"

namespace wendrel::audio {
namespace {

constexpr const char* ownerKey = "owner";

}  // namespace

std::string RouteLease::take(Entries entries) {
    std::string owner = Uuid::random().text();
    // Overwrites an entry that the caller put under this key, so no device may use it.
    entries[ownerKey] = owner;
    if (!defaults_.set(key_, entries)) throw posixError(EIO, key_);
    return owner;
}

void RouteLease::remove() {
    defaults_.remove(key_);
}

std::optional<RouteLease::Entries> RouteLease::read() const {
    return defaults_.get<Entries>(key_);
}

std::optional<std::string> RouteLease::entry(const std::string& name) const {
    const auto entries = read();
    if (!entries || !entries->contains(name)) return std::nullopt;
    return entries->at(name);
}

// An empty optional equals no string, so a missing lease counts as not owned.
bool RouteLease::isOwnedBy(const std::string& owner) const {
    return entry(ownerKey) == owner;
}

// Takes the arguments in the order in which start passes them. An unreadable host becomes 0 and is
// refused, as are 1 and negative numbers.
std::optional<RestoreArguments> RestoreArguments::parse(std::span<const std::string> arguments) {
    if (arguments.size() != 5) return std::nullopt;
    const pid_t host = parseInteger<pid_t>(arguments[0]).value_or(0);
    // The domain becomes a file name.
    if (host < 2 || arguments[3].find('/') != std::string::npos) return std::nullopt;
    return RestoreArguments{host, arguments[1], arguments[2], arguments[3], arguments[4]};
}

bool RestoreTool::isExecutable() const {
    return executable_ && access(executable_->c_str(), X_OK) == 0;
}

void RestoreTool::start(const std::string& device, const std::string& systemDevice, const std::string& owner) {
    stop();
    if (!executable_) return;
    watcher_.emplace(
        Launch{.arguments = {*executable_, std::to_string(getpid()), device, systemDevice, preferenceDomain_, owner},
               .detached = true});
}

void RestoreTool::stop() {
    // Dropping the handle alone would leave the tool running.
    if (watcher_) watcher_->terminate();
    watcher_.reset();
}

}  // namespace wendrel::audio
