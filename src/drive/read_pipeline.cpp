/*
 * Keeps a sliding window of chunk requests, each in its own task, and delivers their answers
 * strictly in order. `read` fills the window, waits for the oldest promise, delivers its response,
 * and only then makes room for another request. The tasks share the deque of promises, through
 * which a failure in one reaches `read` even while it waits for another.
 */
#include "drive/read_pipeline.h"

#include <algorithm>
#include <deque>

namespace wendrel::drive::USBFileReadPipeline {
namespace {

// The reads under way, oldest first.
using Answers = std::deque<Promise<USBFileResponse>>;

// A failure need not wait for the chunks before it, which may take as long as their time-out.
Task<> fetch(Task<USBFileResponse> request, Promise<USBFileResponse> answer, const Answers* window) {
    try {
        answer.resolve(co_await request);
    } catch (...) {
        for (const auto& waiting : *window) waiting.reject(std::current_exception());
    }
}

// The last chunk may be shorter: from 90, with an end of 100 and a chunk larger than 10, this
// gives 100.
std::uint64_t chunkAfter(std::uint64_t offset, std::uint64_t end) {
    return offset + std::min<std::uint64_t>(USBFileRequest::chunk, end - offset);
}

}  // namespace

Task<> read(QueuePtr queue, std::uint64_t from, std::uint64_t to, int window, Request request, Deliver deliver) {
    const auto width = static_cast<std::size_t>(std::clamp(window, 1, widestWindow));
    // Declared before the scope, so that it outlives the tasks that hold its address.
    Answers answers;
    TaskScope reads(queue);
    std::uint64_t next = from;
    for (std::uint64_t expected = from; expected < to; expected = chunkAfter(expected, to)) {
        for (; next < to && answers.size() < width; next = chunkAfter(next, to)) {
            reads.spawn(fetch(request(next), answers.emplace_back(), &answers));
        }
        const Promise<USBFileResponse> oldest = answers.front();
        USBFileResponse response = co_await oldest;
        co_await deliver(std::move(response), expected);
        answers.pop_front();
    }
}

}  // namespace wendrel::drive::USBFileReadPipeline
