#include "support/session/viewer.h"

namespace wendrel::test {

std::function<void(transport::VideoFrame)> Viewer::input() {
    return [this](transport::VideoFrame frame) {
        queue_->post([this, frame = std::move(frame), arrival = systemUptime()] { decode(frame, arrival); });
    };
}

void Viewer::decode(const transport::VideoFrame& frame, Uptime arrival) {
    if (!decoder_) decoder_ = VideoDecoder::make(frame.codec);
    std::optional<Picture> picture = decoder_->decode(frame.bytes, frame.format);
    if (picture && onPicture) onPicture(*picture, frame, arrival);

    const std::lock_guard lock(mutex_);
    counts_.bytes += frame.bytes.size();
    ++(picture ? counts_.decoded : counts_.refused);
    if (picture) picture_ = std::make_shared<Picture>(std::move(*picture));
}

std::shared_ptr<const Picture> Viewer::picture() const {
    const std::lock_guard lock(mutex_);
    return picture_;
}

Viewer::Counts Viewer::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

bool Viewer::shows(double x, double y, Rgb colour) const {
    const std::shared_ptr<const Picture> newest = picture();
    return newest && newest->at(static_cast<int>(x * newest->width), static_cast<int>(y * newest->height))
                         .isNear(colour, tolerance);
}

}  // namespace wendrel::test
