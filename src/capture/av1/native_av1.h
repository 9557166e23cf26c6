// The only door to libaom: one real-time encoder for screen content per handle, used by one thread at a time.
// Calls that do work give 0 or one of the codes below, and a failure leaves the encoder usable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wendrel::capture {

// These numbers reach the client in error texts, so they do not follow this system's errno values.
inline constexpr std::int32_t av1InvalidArgument = -22;
inline constexpr std::int32_t av1Refused = -5;
inline constexpr std::int32_t av1NoFrame = -35;
inline constexpr std::int32_t av1OutOfMemory = -12;

constexpr bool av1TakesBitrate(std::int64_t bitsPerSecond) {
    return bitsPerSecond >= 100'000 && bitsPerSecond <= 200'000'000;
}

struct WNAV1Encoder;

struct WNAV1Output {
    const std::uint8_t* payload = nullptr;  // valid until the next call on the handle
    std::size_t size = 0;
    std::int32_t keyframe = 0;
    double chromaMS = 0;
    double codecMS = 0;
    double damageMS = 0;
    std::int32_t changedBlocks = 0;
    std::int32_t totalBlocks = 0;
    std::int32_t speed = 0;
    std::int32_t intraSearch = 0;
    // 1 when the picture may come closer to the screen with a frame of the rest, which needs the rest to be able to
    // spend `neededBytes`; and after a frame of the rest, 1 in `rested` when nothing was coded and there is no
    // payload, since nothing is owed that a frame of the rest may pay for, or since the frame waits for the budget.
    std::int32_t owes = 0;
    std::size_t neededBytes = 0;
    std::int32_t rested = 0;
};

// What a frame of the rest may cost: this one at most `bytes`, a keyframe `refreshBytes`, and no frame of the rest more
// than `mostBytes`.
struct WNAV1RestAllowance {
    std::size_t bytes = 0;
    std::size_t refreshBytes = 0;
    std::size_t mostBytes = 0;
    // 1 while the screen goes on changing elsewhere: a rest then codes only what has stayed as it is for a while.
    std::int32_t changing = 0;
};

// Null on any failure. Tile counts are base-2 logarithms.
WNAV1Encoder* wn_av1_encoder_create(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                    std::uint32_t threads, std::uint32_t tileColumns, std::uint32_t tileRows);
void wn_av1_encoder_destroy(WNAV1Encoder* encoder);

// The previous planes may be null. When given, blocks that equal them may be skipped.
// The encoder keeps a record of what the client shows, and a frame of a change codes only what changed since the
// encoder was last given the screen. A frame of the rest, given with what it may cost, shows that screen again: the
// encoder codes what the record says is owed, within what the frame may cost; where nothing is owed, nothing is
// coded. Where the library skips what it is given, a frame of the rest codes every block afresh with a keyframe when
// one is likely to fit. A frame of the rest whose screen changed is a frame of that change.
std::int32_t wn_av1_encoder_encode_nv12_changed(WNAV1Encoder* encoder, const std::uint8_t* y, std::size_t yStride,
                                                const std::uint8_t* uv, std::size_t uvStride,
                                                const std::uint8_t* previousY, std::size_t previousYStride,
                                                const std::uint8_t* previousUV, std::size_t previousUVStride,
                                                std::int64_t presentationTime, std::int32_t forceKeyframe,
                                                const WNAV1RestAllowance* allowance, WNAV1Output* output);
std::int32_t wn_av1_encoder_bitrate(WNAV1Encoder* encoder, std::uint32_t bitrate);
// What the link carries, in bits a second, where it is less than the bitrate above: the rate control is given more
// where the link carries fewer frames than the screen shows, and no frame of a change is to take more than a share of
// the link itself.
std::int32_t wn_av1_encoder_link_bitrate(WNAV1Encoder* encoder, std::uint32_t bitrate);
// 1 when the next frame would be compared with the previous one, which is then worth keeping.
std::int32_t wn_av1_encoder_wants_previous(const WNAV1Encoder* encoder);
// libaom's flags of the last frame.
std::uint32_t wn_av1_encoder_flags(const WNAV1Encoder* encoder);

// Copies a temporal unit without its delimiters and padding, and with the shortest size fields. The caller
// releases the copy with free.
std::int32_t wn_av1_copy_compact(const std::uint8_t* source, std::size_t length, std::uint8_t** output,
                                 std::size_t* outputLength);

}  // namespace wendrel::capture
