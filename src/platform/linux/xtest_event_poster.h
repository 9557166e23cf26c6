#pragma once

#include <memory>

#include "base/queue.h"
#include "platform/event_poster.h"

namespace wendrel::platform {

// Posts through XTEST. Command becomes Control, so that copy and paste work in X applications.
std::unique_ptr<EventPoster> makeXTestEventPoster(QueuePtr queue);

}  // namespace wendrel::platform
