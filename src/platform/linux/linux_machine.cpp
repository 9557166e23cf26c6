#include "platform/linux/linux_machine.h"

#include <fstream>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/text.h"

namespace wendrel::platform {
namespace {

// The value of the first line of the form `key: value` or `key="value"`.
std::optional<std::string> fieldOf(const char* path, std::string_view key, char separator) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const std::size_t at = line.find(separator);
        if (at == std::string::npos || trimmed(std::string_view(line).substr(0, at)) != key) continue;
        std::string value = replacing(trimmed(std::string_view(line).substr(at + 1)), "\"", "");
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

class LinuxMachine final : public Machine {
public:
    MachineFacts facts() const override {
        utsname kernel{};
        ::uname(&kernel);
        struct statvfs volume {};
        ::statvfs("/", &volume);
        return {
            .name = fieldOf("/etc/machine-info", "PRETTY_HOSTNAME", '=').value_or(kernel.nodename),
            .processor = fieldOf("/proc/cpuinfo", "model name", ':'),
            .cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)),
            .memoryBytes = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES) * ::sysconf(_SC_PAGESIZE)),
            .storageBytes = volume.f_blocks * volume.f_frsize,
            .availableBytes = volume.f_bavail * volume.f_frsize,
            .system = fieldOf("/etc/os-release", "PRETTY_NAME", '=')
                          .value_or(std::string(kernel.sysname) + " " + kernel.release),
        };
    }
};

}  // namespace

std::unique_ptr<Machine> makeLinuxMachine() {
    return std::make_unique<LinuxMachine>();
}

}  // namespace wendrel::platform
