// Completes the capture's statistics with what the transport knows.
#pragma once

#include "diagnostics/metric.h"
#include "diagnostics/performance_window.h"
#include "transport/video_send_metrics.h"
#include "wire/video_statistics.h"

namespace wendrel::host {

// Adds the count of bytes sent to the counter, and the rates that follow from it to the statistics.
void addBandwidth(wire::VideoStatistics& statistics, diagnostics::PerformanceCounter& counter, std::int64_t bytesSent,
                  Uptime now);
void addSenderFigures(wire::VideoStatistics& statistics, const transport::VideoSendMetrics& sender);

// The share of capture and sender in a diagnostics sample.
diagnostics::MetricNumbers sampleMetrics(const wire::VideoStatistics& statistics,
                                         const transport::VideoSendMetrics& sender);

}  // namespace wendrel::host
