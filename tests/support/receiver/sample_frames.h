// Offers and frames for exercising the transport without a session or an encoder.
#pragma once

#include "transport/video_frame.h"

namespace wendrel::test {

// With a fresh key, and no port yet.
wire::MediaOffer sampleOffer();

// Well framed but not decodable: `size` bytes, of noise that depends on the sequence. An HEVC frame takes at least 6
// bytes, an AV1 frame at least 13.
transport::VideoFrame sampleFrame(std::uint64_t sequence, std::size_t size, bool keyframe = false,
                                  wire::VideoCodec codec = wire::VideoCodec::hevc);

}  // namespace wendrel::test
