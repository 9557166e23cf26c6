// The video control messages that only a client writes.
#pragma once

#include "transport/video_control.h"

namespace wendrel::test {

// 1 to 64 requests.
Bytes repairMessage(const std::vector<transport::VideoRepairRequest>& requests);
// Figures beyond what the host accepts are clamped.
Bytes feedbackMessage(const transport::VideoControl::Feedback& feedback);
// 1 to 256 receipts, within 65,535 counters and 6.5 s of each other.
Bytes arrivalMessage(const std::vector<transport::VideoPacketReceipt>& receipts);

}  // namespace wendrel::test
