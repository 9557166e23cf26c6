// Fetches a range of a file as chunks, several at once to hide the round trip, and hands them on in file order.
#pragma once

#include "base/task.h"
#include "drive/file_messages.h"

namespace wendrel::drive::USBFileReadPipeline {

inline constexpr int widestWindow = 4;

using Request = std::function<Task<USBFileResponse>(std::uint64_t offset)>;
using Deliver = std::function<Task<>(USBFileResponse response, std::uint64_t offset)>;

// `to` is excluded. At most `window` chunks are asked for and not yet delivered. The first failure of either
// function ends it, and calls off the reads that are under way. `queue` is the calling task's.
Task<> read(QueuePtr queue, std::uint64_t from, std::uint64_t to, int window, Request request, Deliver deliver);

}  // namespace wendrel::drive::USBFileReadPipeline
