/*
 * Makes offers and frames to feed the transport. A frame starts as repeatable noise, and its first
 * bytes are then overwritten with valid HEVC or AV1 framing for its size.
 */
#include "support/receiver/sample_frames.h"

#include <cstring>
#include <random>

#include "base/crypto.h"
#include "support/literals.h"

namespace wendrel::test {
namespace {

Bytes noise(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 random(seed);
    // One word more than size / 8 covers any remainder: 13 bytes are cut from two words.
    std::vector<std::uint64_t> words(size / 8 + 1);
    for (std::uint64_t& word : words) word = random();
    return toBytes(ByteView(reinterpret_cast<const std::uint8_t*>(words.data()), size));
}

// One slice, of an IDR picture or a trailing one.
Bytes hevcFraming(std::size_t size, bool keyframe) {
    Bytes framing;
    // The length prefix does not count its own four bytes, so a frame of 100 bytes says 96.
    appendUInt32(framing, static_cast<std::uint32_t>(size - 4));
    append(framing, keyframe ? "2601"_hex : "0201"_hex);
    return framing;
}

// A temporal delimiter, a sequence header for a keyframe, and one frame whose size takes four bytes.
Bytes av1Framing(std::size_t size, bool keyframe) {
    Bytes framing = keyframe ? "12000a03aabbcc32"_hex : "120032"_hex;
    const std::size_t payload = size - framing.size() - 4;
    // Seven bits go into each byte, lowest first. The first three bytes always carry the
    // continuation bit, which keeps the field at four bytes: 200 becomes C8 81 80 00.
    for (int i = 0; i < 4; ++i)
        framing.push_back(static_cast<std::uint8_t>((payload >> 7 * i & 0x7F) | (i < 3 ? 0x80 : 0)));
    return framing;
}

}  // namespace

wire::MediaOffer sampleOffer() {
    return {.token = std::string(64, 'A'), .key = randomBytes(32)};
}

transport::VideoFrame sampleFrame(std::uint64_t sequence, std::size_t size, bool keyframe, wire::VideoCodec codec) {
    const bool hevc = codec == wire::VideoCodec::hevc;
    transport::VideoFrame frame{sequence, keyframe, noise(sequence, size), static_cast<std::uint32_t>(sequence * 1500)};
    frame.codec = codec;
    const Bytes framing = hevc ? hevcFraming(size, keyframe) : av1Framing(size, keyframe);
    // Overwriting the noise instead of prepending to it keeps the frame at exactly the requested
    // size.
    std::memcpy(frame.bytes.data(), framing.data(), framing.size());
    if (hevc && keyframe)
        frame.format = wire::VideoFormat{.sps = "42010203"_hex, .pps = "440104"_hex, .vps = "4001050607"_hex};
    return frame;
}

}  // namespace wendrel::test
