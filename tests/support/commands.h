// Running other programs from a test.
#pragma once

#include "base/files.h"
#include "base/process.h"

namespace wendrel::test {

// A program that runs beside the test, and is killed when this goes away. Its standard error is the test's.
class BackgroundCommand {
public:
    // Its standard input holds `input` and then ends, unless `keepInputOpen`.
    explicit BackgroundCommand(std::vector<std::string> arguments, std::string_view input = {},
                               std::vector<std::string> environment = {}, bool keepInputOpen = false);
    ~BackgroundCommand();

    // Everything that it has printed so far.
    std::string output() const;
    ChildProcess& process() { return process_; }
    // With `keepInputOpen`.
    void write(std::string_view text) const { writeAll(inputPipe_.writeEnd.get(), asBytes(text)); }
    void closeInput() { inputPipe_.writeEnd.reset(); }

private:
    Pipe inputPipe_;
    FileDescriptor inputFile_, outputFile_;
    ChildProcess process_;
};

struct CommandResult {
    int status;
    std::string output;
};

// Throws when the program has not ended within the limit.
CommandResult runCommand(std::vector<std::string> arguments, std::string_view input = {}, Seconds limit = 60s);

// One of our own programs, from the same build as the test.
std::string builtProgram(std::string_view name);

}  // namespace wendrel::test
