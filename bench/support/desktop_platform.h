// Where a benchmark group of the capture runs: the private desktop, and what a capture runs on, as the host gives it.
#pragma once

#include <functional>

#include "capture/screen_capture.h"
#include "support/painter/painter.h"

namespace wendrel::bench {

// Runs a group's measures with a painter and the platform of the private desktop, as its program's main.
int measureOnDesktop(const std::function<void(test::Painter&, const capture::CapturePlatform&)>& measures);

}  // namespace wendrel::bench
