#include "support/commands.h"

#include <csignal>

#include <sys/mman.h>

#include "base/error.h"

namespace wendrel::test {
namespace {

// Unlike a pipe, a file in memory never makes either side wait.
FileDescriptor memoryFile(std::string_view contents) {
    FileDescriptor file(checked(::memfd_create("command", MFD_CLOEXEC), "memfd"));
    writeAll(file.get(), asBytes(contents));
    ::lseek(file.get(), 0, SEEK_SET);
    return file;
}

}  // namespace

BackgroundCommand::BackgroundCommand(std::vector<std::string> arguments, std::string_view input,
                                     std::vector<std::string> environment, bool keepInputOpen)
    : inputPipe_(keepInputOpen ? makePipe() : Pipe{}),
      inputFile_(memoryFile(input)),
      outputFile_(memoryFile({})),
      process_({.arguments = std::move(arguments),
                .input = keepInputOpen ? inputPipe_.readEnd.get() : inputFile_.get(),
                .output = outputFile_.get(),
                .error = STDERR_FILENO,
                .environment = std::move(environment)}) {
    inputPipe_.readEnd.reset();
    if (keepInputOpen) write(input);
}

BackgroundCommand::~BackgroundCommand() {
    process_.signal(SIGKILL);
    process_.wait(10s);
}

std::string BackgroundCommand::output() const {
    return readFile("/proc/self/fd/" + std::to_string(outputFile_.get())).value_or("");
}

CommandResult runCommand(std::vector<std::string> arguments, std::string_view input, Seconds limit) {
    const std::string program = arguments.at(0);
    BackgroundCommand command(std::move(arguments), input);
    const std::optional<int> status = command.process().wait(limit);
    if (!status) throw std::runtime_error(program + " did not end. It printed: " + command.output());
    return {*status, command.output()};
}

std::string builtProgram(std::string_view name) {
    return programFolder() / name;
}

}  // namespace wendrel::test
