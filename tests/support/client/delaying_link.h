// A slow link to a network namespace of the test's own, beneath TCP: every packet crosses it late, so a connection
// over it shakes hands over the delay too, and the kernel measures the link's round trip, as over a real slow link.
// This kernel cannot delay packets, so a thread of this process carries each between two tunnel devices, one here and
// one there, after the delay in each direction.
//
//   here `near` ─ tunnel ─ the thread ─ tunnel ─ `far` in the namespace
//
// One at a time: the addresses are always the same.
#pragma once

#include <string>
#include <thread>

#include "base/clock.h"
#include "base/files.h"

namespace wendrel::test {

class DelayingLink {
public:
    static constexpr const char* near = "192.168.78.1";
    static constexpr const char* far = "192.168.78.2";

    // Makes the namespace, which must not exist yet, and removes it again with the link. Throws when it cannot.
    DelayingLink(std::string place, Seconds delay);
    ~DelayingLink();
    DelayingLink(const DelayingLink&) = delete;
    DelayingLink& operator=(const DelayingLink&) = delete;

    // The namespace, for `TestInternet::inside`; it reaches this one only over the link.
    const std::string& place() const { return place_; }

private:
    void run(Seconds delay);

    std::string place_;
    FileDescriptor here_, there_;
    Pipe stop_ = makePipe();
    std::thread thread_;
};

}  // namespace wendrel::test
