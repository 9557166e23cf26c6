#include "capture/av1/native_av1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <aom/aom.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <libyuv/planar_functions.h>

#include "base/clock.h"
#include "capture/av1/av1_rules.h"
#include "capture/av1/rest_record.h"

namespace wendrel::capture {
namespace {

constexpr std::uint32_t shortestSide = 64;
constexpr std::uint32_t longestSide = 8'192;
constexpr std::uint32_t mostPixels = 33'554'432;
constexpr std::uint32_t mostTilesLog2 = 4;
constexpr std::uint32_t mostThreads = 32;
constexpr std::uint32_t highestFPS = 240;
// Of the bitrate, what the rate control gives a keyframe. One that would take up to half as much again at a fine
// quantiser comes out a little coarser, which still leaves text sharp and beats blocks left behind.
constexpr double keyframeSeconds = 0.125 * 1.5;
constexpr int finestSetting = 1;
constexpr int coarsestSetting = 63;

// The library takes its least quantiser in steps of 4 of the index.
unsigned quantizerSetting(int index) {
    return static_cast<unsigned>(std::clamp((index + 3) / 4, finestSetting, coarsestSetting));
}

bool isFrameSide(std::uint32_t side) {
    return side >= shortestSide && side <= longestSide && side % 2 == 0;
}

// The finest index that any frame of a change takes. Index 0 codes without loss, which the library's real-time
// path gets wrong: it codes next to nothing, and later changes are lost.
constexpr int finestChangeQuantizer = 4;
// Frames of a rest are a temporal layer of their own, so that what they spend and the index they are held at leave
// the rate control of the changes as if there had been no rest: the library keeps a buffer and rate control for each
// layer, and a frame counts against its own layer and those above it. The changes' layer has half the frame rate by
// the library's reckoning and half the bitrate, which comes to the link's bitrate for each frame, and so it gets
// buffers twice as long to keep the ones that it had alone.
enum Layer { changeLayer = 0, restLayer = 1 };
constexpr int layers = 2;
constexpr int layerBufferScale = 2;
// With layers, the library takes the first keyframe's index for the level of the frames that follow it, up to the
// tenth frame, so that a whole new screen among them came out at index 76 and cost 1.8 MB on a 1 Mbit/s link, where
// a single layer took index 211 and 540 KB. Those frames of a change take no finer than this, which still shows a
// small change as it is, and the rest refines them; noise over the whole screen then cost 370 KB.
constexpr std::uint64_t earliestFrames = 10;
constexpr int earliestChangeQuantizer = 160;
// A frame of a change, or a keyframe after the session's first, takes no finer an index than one at which grain that
// it codes afresh would take this much of the link. Without it, noise after a screen of bars cost 762 KB at every
// bitrate, 6.1 s of a 1 Mbit/s link, and a keyframe of it that the client asked for 1 MB.
constexpr double largestChangeSeconds = 0.5;
// A keyframe asked for after the first takes no finer an index than one at which the record believes that it takes
// this much of the link. The record's figure runs high for text, 330 KB for taking a page to the finest rung where a
// keyframe of it at index 50 took 211 KB, and 489 KB for taking weak grain to rung 60 where a keyframe at index 61
// took 406 KB, so the hold is at the whole second that a frame may take.
constexpr double largestKeyframeSeconds = 1;
// A keyframe of text costs up to this much more than a change to it from flat bars, which draws a little on them:
// 153 KB against 123 KB at index 228, and 120 KB against 103 KB at 240.
constexpr double keyframeTextCost = 1.25;
// Where a change has a superblock of dense text, its superblocks other than grain are held as text; other content is
// not. Weak grain and photos without grain came out within a second of the link at the rate control's index, and held
// as grain is, the frames of the rest that refined them took 2 to 4 times a quarter second. A superblock of edges is
// dense text where its detail is at least this: a page of text came to 1,640 for each superblock of it, weak grain to
// 220–650 and a photo to 270–630.
constexpr std::uint32_t denseTextDetail = 1'000;
// A change with more than this share of grain, which costs 3 to 5 times what text does, is not held at the index of
// its text, only no finer.
constexpr double mostGrain = 0.125;
// The index that a change takes no finer than, and whether it takes no coarser either.
struct ChangeIndex {
    int finest = finestChangeQuantizer;
    bool held = false;
    int coarsest = 255;  // where it is not held, and no finer than `finest`
    bool operator==(const ChangeIndex&) const = default;
};
// A frame of the rest may come out dearer than the record believed, so it plans to this share of the most that it may
// cost: weak grain at 20 Mbit/s, refined after a keyframe with the whole of the link, took 1.5 to 1.57 times its plan
// of three quarters of it, 706–735 KB where a quarter second is 625 KB.
constexpr double plannedShare = 0.6;
// Rest frames take no more than the encoder codes a change of the whole screen in, about 30 ms here, so that a change
// that comes meanwhile waits no longer behind one.
constexpr double longestRestFrameMS = 30;
// A frame of a change that codes a part of the screen takes no faster speed than this. At speed 10 the library passes
// over a superblock whose luma moved little from the frame before, whatever its colour did: a box of another colour
// but about the same brightness left its old place on the client's picture for good.
constexpr int partSpeed = 9;
// Frames of the rest take no faster speed than this. At speeds 9 and 10, once 30 frames have passed since a keyframe,
// the library passes over a superblock whose source is the one that it was given the frame before and whose picture
// is within about a level of it, which is what a rest refines: a page beside a spinner stayed 0.46 off at speed 10,
// and came to 0.26 at speed 8, where the same page alone comes to 0.20.
constexpr int restSpeed = 8;
// While a rest is owed where the screen has stayed, changes of a part of the screen aim at this share of what they
// would: the rest has only what they leave of the link. Beside a 480×270 video at 30 fps, which took 0.8 of a 1 Mbit/s
// link, the rest of a page that came never went, and the page was 12.8 off 5 s after it came. At this share it was
// 1.84–1.93 off, about as close as beside a spinner; at 0.3 2.62 and at 0.5 3.72.
constexpr double yieldingChangeShare = 0.15;
// While the screen changes, a rest codes only what no change has coded for this long, in milliseconds.
constexpr std::int64_t quietMS = 250;
// While the screen is still, a frame of the rest of less than a quarter of the screen takes this many of the library's
// threads. The library works over the whole screen whatever a frame codes, and spends more of the processor on it the
// more threads share it: reading a page scrolled every 1.5 s cost the host 12.1–13.1% of a core with every frame on 10
// threads, and 10.7–11.0% with such frames of the rest on 2, for the same pictures. On 2 threads they took 8–28 ms
// here, within the time of a change of the whole screen. A larger frame takes every thread, which is the count that its
// time per superblock is measured at, and so is every frame beside changes, since a change that comes waits for it.
constexpr std::uint32_t stillRestThreads = 2;
// The library's references that a frame draws from: the frame before, and two pictures that stood on the screen
// before it. Its real-time path searches only these three of the seven: a page of text kept behind any of the other
// four came back for 170–270 KB at 1 Mbit/s, about what showing it first cost, and behind these for 56 bytes.
constexpr int lastReference = 0;
constexpr std::array<int, 2> keptReferences{3, 6};

unsigned kilobits(std::uint32_t bits) {
    return (bits + 999) / 1'000;
}

double millisecondsSince(Uptime start) {
    return milliseconds(systemUptime() - start);
}

}  // namespace

struct WNAV1Encoder {
public:
    WNAV1Encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
        : width_(width),
          height_(height),
          fps_(fps),
          chroma_(pixels() / 2),
          activeMap_(width, height),
          blockErrors_(width, height),
          record_(width, height),
          everySuperblock_(record_.superblocks()),
          restPace_(record_.superblocks(), longestRestFrameMS),
          detection_(pixels(), fps),
          effort_(1'000.0 / fps) {
        std::iota(everySuperblock_.begin(), everySuperblock_.end(), 0U);
    }
    WNAV1Encoder(const WNAV1Encoder&) = delete;
    WNAV1Encoder& operator=(const WNAV1Encoder&) = delete;

    ~WNAV1Encoder() {
        if (initialised_) aom_codec_destroy(&codec_);
    }

    bool open(std::uint32_t bitrate, std::uint32_t threads, int tileColumns, int tileRows) {
        if (aom_codec_enc_config_default(aom_codec_av1_cx(), &configuration_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) {
            return false;
        }
        configuration_.g_w = width_;
        configuration_.g_h = height_;
        configuration_.g_threads = threads;
        configuration_.g_timebase = {1, static_cast<int>(fps_)};
        configuration_.g_lag_in_frames = 0;
        configuration_.g_error_resilient = 0;
        configuration_.rc_dropframe_thresh = 0;
        configuration_.rc_target_bitrate = kilobits(bitrate);
        configuration_.rc_end_usage = AOM_CBR;
        configuration_.kf_mode = AOM_KF_DISABLED;
        configuration_.rc_min_quantizer = quantizerSetting(finestChangeQuantizer);
        configuration_.rc_buf_sz *= layerBufferScale;
        configuration_.rc_buf_initial_sz *= layerBufferScale;
        configuration_.rc_buf_optimal_sz *= layerBufferScale;
        initialised_ = aom_codec_enc_init(&codec_, aom_codec_av1_cx(), &configuration_, 0) == AOM_CODEC_OK;

        return initialised_ && control(AOME_SET_CPUUSED, speed_) &&
               control(AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN) && control(AV1E_SET_ROW_MT, 1) &&
               control(AV1E_SET_TILE_COLUMNS, tileColumns) && control(AV1E_SET_TILE_ROWS, tileRows) &&
               control(AV1E_SET_ENABLE_TPL_MODEL, 0) && control(AV1E_SET_ENABLE_WARPED_MOTION, 0) &&
               control(AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709) &&
               control(AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB) &&
               control(AV1E_SET_MATRIX_COEFFICIENTS, AOM_CICP_MC_BT_709) &&
               control(AV1E_SET_COLOR_RANGE, AOM_CR_STUDIO_RANGE) && setLayers(RestRecord::rungs.front());
    }

    std::int32_t encode(const Nv12Planes& frame, const Nv12Planes& previous, std::int64_t time, bool forceKeyframe,
                        const WNAV1RestAllowance* allowance, WNAV1Output& output) {
        if (!isPlane(frame.luma) || !isPlane(frame.chroma) || time < 0) return av1InvalidArgument;
        rowsBefore_.swap(rows_);
        digests_ = blockErrors_.digests(frame, &rows_);
        const std::vector<std::uint32_t> changed = record_.changedIn(digests_);
        // A frame of the rest is a change wherever its screen is not what the encoder was last given.
        if (allowance && !forceKeyframe && changed.empty()) {
            standing_ = standing_ || !allowance->changing;
            return rest(frame, time, *allowance, output);
        }

        // A still screen equals the frame before it, so comparing the two would pass over every block.
        const bool comparable =
            !forceKeyframe && isOtherPlane(previous.luma, frame.luma) && isOtherPlane(previous.chroma, frame.chroma);
        if (!chooseBlocks(frame, comparable ? &previous : nullptr, output)) return av1Refused;
        // A change codes the superblocks that changed, and the rest of the picture stays as it is shown, which is
        // what the record says the client has; a change of most of the screen is coded whole.
        const auto shown = forceKeyframe ? std::nullopt : lastPicture();
        const bool apart = shown && changed.size() <= record_.superblocks() / 2;
        const aom_image_t image = apart ? compose(frame, *shown, changed, output) : describe(frame, output);
        // A change keeps to its share of the link; the first frame of a change of most of the screen is held at an
        // index of its own where that is text.
        const bool broad = !forceKeyframe && !apart;
        const bool asked = forceKeyframe && !refreshing_;
        change_ = changeIndex(frame, apart ? std::span(changed) : std::span(everySuperblock_), changed, asked,
                              broad && !broadBefore_);
        const std::int32_t status =
            code(image, time, changeLayer, forceKeyframe, apart, configuration_.g_threads, output);
        change_.held = false;
        change_.coarsest = 255;
        if (status != 0) return status;
        broadBefore_ = broad;
        const auto after = lastPicture();
        if (!after) return av1Refused;
        const RestRecord::Time now = millisecondsNow();
        const RestRecord::Screen screen{digests_, details_};
        if (output.keyframe) {
            record_.noteKeyframe(lastQuantizer(), screen, now, blockErrors_.measure(frame, *after), output.size);
        } else if (apart) {
            const std::vector<std::uint32_t> measured = record_.around(changed);
            record_.noteChange({changed, lastQuantizer(), screen, now, output.size}, measured,
                               blockErrors_.measure(frame, *after, measured));
        } else {
            record_.noteChange({changed, lastQuantizer(), screen, now, output.size}, everySuperblock_,
                               blockErrors_.measure(frame, *after));
        }
        learnFrom(output);
        // What the change left may be owed, and a rest goes on beside the changes where the screen has stayed.
        const std::size_t wanted = record_.wantedBytes(quietSince(allowance, now));
        output.owes = wanted > 0;
        output.neededBytes = wanted;
        restOwed_ = output.owes;
        return 0;
    }

    std::int32_t setBitrate(std::uint32_t bitrate) {
        aom_codec_enc_cfg_t changed = configuration_;
        changed.rc_target_bitrate = kilobits(bitrate);
        if (aom_codec_enc_config_set(&codec_, &changed) != AOM_CODEC_OK) return av1Refused;
        configuration_ = changed;
        // The layers are given their bitrates anew: the library keeps the ones that it was given last.
        layersSet_ = false;
        if (!setLayers(heldRung_)) return av1Refused;
        updateIntraSearch();
        detection_.forgetFrames();
        return 0;
    }

    void setLinkBitrate(std::uint32_t bitrate) { linkBitrate_ = bitrate; }

    bool wantsPrevious() const { return detection_.wanted(); }
    std::uint32_t lastFlags() const { return lastFlags_; }

private:
    std::size_t pixels() const { return std::size_t{width_} * height_; }

    bool isPlane(platform::Plane plane) const {
        return plane.bytes && plane.stride >= width_ && std::in_range<std::int32_t>(plane.stride);
    }

    bool isOtherPlane(platform::Plane plane, platform::Plane current) const {
        return isPlane(plane) && plane.bytes != current.bytes;
    }

    // What the last frame decodes to.
    std::optional<I420Planes> lastPicture() {
        aom_image_t shown{};
        if (aom_codec_control(&codec_, AV1_GET_NEW_FRAME_IMAGE, &shown) != AOM_CODEC_OK || !shown.planes[0]) {
            return std::nullopt;
        }
        // The library keeps 8-bit pictures, as it was given no others.
        const auto plane = [&](int index) {
            return platform::Plane{shown.planes[index], static_cast<std::size_t>(shown.stride[index])};
        };
        return I420Planes{plane(AOM_PLANE_Y), plane(AOM_PLANE_U), plane(AOM_PLANE_V)};
    }

    // A frame of the rest: what the record says is owed of a screen that the encoder was given already, a keyframe
    // where the encoder skips what it codes, or nothing where the picture is right.
    std::int32_t rest(const Nv12Planes& frame, std::int64_t time, const WNAV1RestAllowance& allowance,
                      WNAV1Output& output) {
        const auto shown = lastPicture();
        if (!shown) {
            output.rested = 1;
            return 0;
        }
        // What a full budget pays for: no frame of the rest is planned to cost more.
        const auto ceiling = static_cast<std::size_t>(static_cast<double>(allowance.mostBytes) * plannedShare);
        const std::size_t allowed = std::min(allowance.bytes, ceiling);
        // Until a keyframe fits, the rest goes on with what else is owed, and the next rest asks again.
        if (record_.wantsRefresh()) {
            // A keyframe that needs much more than the rate control gives it comes out coarser than the picture that
            // it would replace.
            const auto keyframeShare =
                static_cast<std::size_t>(configuration_.rc_target_bitrate * 1'000.0 / 8 * keyframeSeconds);
            if (likelyKeyframeBytes(frame) <= std::min({allowance.refreshBytes, allowed, keyframeShare})) {
                refreshing_ = true;
                const std::int32_t status = encode(frame, {}, time, true, &allowance, output);
                refreshing_ = false;
                return status;
            }
        }
        const RestRecord::Time quiet = quietSince(&allowance, millisecondsNow());
        // What a superblock's detail is, which says what coding it costs, matters only once a rest may code it.
        if (const std::vector<std::uint32_t> unknown = record_.unknownDetail(quiet); !unknown.empty()) {
            record_.noteDetails(unknown, blockErrors_.details(frame, unknown));
        }
        const std::optional<RestRecord::Plan> plan = record_.plan(allowed, restPace_.mostSuperblocks(), quiet, ceiling);
        if (!plan) {
            output.rested = 1;
            restOwed_ = false;
            return 0;
        }
        // What the budget cannot pay for yet waits for it, rather than code a little at a time, unless not even a
        // full budget pays for it.
        if (plan->likelyBytes > allowed && allowance.bytes < allowance.mostBytes) {
            output.rested = 1;
            restOwed_ = true;
            output.owes = 1;
            output.neededBytes = plan->likelyBytes;
            return 0;
        }
        if (!chooseBlocks(frame, nullptr, output) || !setLayers(RestRecord::rungs.at(plan->rung))) return av1Refused;
        const aom_image_t image = compose(frame, *shown, plan->superblocks, output);
        const std::uint32_t threads = allowance.changing || restPace_.takesEveryThread(plan->superblocks.size())
                                          ? configuration_.g_threads
                                          : stillRestThreads;
        if (const std::int32_t status = code(image, time, restLayer, false, true, threads, output); status != 0) {
            return status;
        }
        broadBefore_ = false;
        const auto after = lastPicture();
        if (!after) return av1Refused;
        record_.noteCoded(*plan, output.size, blockErrors_.measure(frame, *after, plan->superblocks));
        restPace_.noteFrame(plan->superblocks.size(), output.codecMS);
        const std::size_t wanted = record_.wantedBytes(quiet, ceiling);
        output.owes = wanted > 0 || record_.wantsRefresh();
        output.neededBytes = wanted;
        restOwed_ = wanted > 0;
        return 0;
    }

    // What a keyframe of the screen being coded is likely to cost, worked out once for each screen: a rest asks at
    // each of its frames while a keyframe is wanted.
    std::size_t likelyKeyframeBytes(const Nv12Planes& frame) {
        if (keyframeDigests_ != digests_) {
            keyframeDigests_ = digests_;
            keyframeBytes_ = blockErrors_.likelyKeyframeBytes(frame);
        }
        return keyframeBytes_;
    }

    // While the screen changes, a rest codes only what has stayed as it is for a while, since what changes keeps
    // changing; once it is still, it codes all that is owed.
    static RestRecord::Time quietSince(const WNAV1RestAllowance* allowance, RestRecord::Time now) {
        return allowance && !allowance->changing ? RestRecord::always : now - quietMS;
    }

    static RestRecord::Time millisecondsNow() {
        return static_cast<RestRecord::Time>(milliseconds(systemUptime().time_since_epoch()));
    }

    // The screen in these superblocks, and elsewhere the picture as shown, which the library codes as unchanged, in
    // the library's own planes.
    aom_image_t compose(const Nv12Planes& frame, const I420Planes& shown, std::span<const std::uint32_t> superblocks,
                        WNAV1Output& output) {
        const Uptime start = systemUptime();
        const int width = static_cast<int>(width_), height = static_cast<int>(height_);
        const int chromaWidth = width / 2, chromaHeight = height / 2;
        sourceLuma_.resize(pixels());
        std::uint8_t* luma = sourceLuma_.data();
        std::uint8_t* u = chroma_.data();
        std::uint8_t* v = u + pixels() / 4;
        const auto stride = [](platform::Plane plane) { return static_cast<int>(plane.stride); };
        libyuv::CopyPlane(shown.luma.bytes, stride(shown.luma), luma, width, width, height);
        libyuv::CopyPlane(shown.cb.bytes, stride(shown.cb), u, chromaWidth, chromaWidth, chromaHeight);
        libyuv::CopyPlane(shown.cr.bytes, stride(shown.cr), v, chromaWidth, chromaWidth, chromaHeight);
        constexpr std::size_t side = RestRecord::superblockSide;
        for (const std::uint32_t superblock : superblocks) {
            const std::size_t top = superblock / record_.columns() * side;
            const std::size_t left = superblock % record_.columns() * side;
            const int columns = static_cast<int>(std::min<std::size_t>(side, width_ - left));
            const int rows = static_cast<int>(std::min<std::size_t>(side, height_ - top));
            libyuv::CopyPlane(frame.luma.row(top) + left, stride(frame.luma), luma + top * width_ + left, width,
                              columns, rows);
            const std::size_t chroma = top / 2 * width_ / 2 + left / 2;
            libyuv::SplitUVPlane(frame.chroma.row(top / 2) + left, stride(frame.chroma), u + chroma, chromaWidth,
                                 v + chroma, chromaWidth, columns / 2, rows / 2);
        }
        output.chromaMS = millisecondsSince(start);
        return picture(luma, width, u, v, chromaWidth);
    }

    // Among the first frames after the first keyframe, whose index the library weighs by that keyframe's.
    bool early() const { return framesCoded_ > 0 && framesCoded_ < earliestFrames; }

    // The index of a frame of a change that codes these superblocks afresh, so that it keeps to its share of what the
    // link carries: grain no finer than noise of its size takes half a second of it at, text no finer than a page
    // takes what the grain leaves of a second at, and a keyframe that the client asked for no finer than the record
    // saw the screen take a second at. Of a change that shows in some rows what the frame before showed in others,
    // as a scroll does, only the rest counts, and where that is less than half it comes no coarser than the rest's
    // first rung. The session's first picture may take what it needs. What it finds of the detail goes into
    // `details_`, which the record keeps.
    // The first frame of a change of most of the screen that is mostly text is held at the index of its text where
    // that fits, no coarser either; frames that go on changing most of it, as a scroll does, are the rate control's to
    // weigh, and so are the first frames after a keyframe, whose index the library weighs by the keyframe's, but while
    // they are too small to have measured the link: the first frame of such a change among them is held by a second
    // of a slow link.
    ChangeIndex changeIndex(const Nv12Planes& frame, std::span<const std::uint32_t> superblocks,
                            std::span<const std::uint32_t> changed, bool asked, bool broadFirst) {
        details_.clear();
        if (framesCoded_ == 0) return {};
        ChangeIndex index{early() ? earliestChangeQuantizer : finestChangeQuantizer};
        if (asked) index.finest = std::max(index.finest, finestKeyframeIndex(changed));
        const auto unmeasured =
            broadFirst ? unmeasuredLinkKilobits(static_cast<std::uint64_t>(linkBitrate() / 1'000), early(), codedBytes_)
                       : std::nullopt;
        const double link = unmeasured ? static_cast<double>(*unmeasured) * 1'000 : linkBitrate();
        const auto bytes = static_cast<std::size_t>(link / 8.0 * largestChangeSeconds);
        constexpr std::size_t area = RestRecord::superblockSide * RestRecord::superblockSide;
        // Where even noise would fit at the finest index, what is there does not matter.
        if (finestIndexWithin(bytes, superblocks.size() * area) == finestChangeQuantizer) return index;
        details_ = blockErrors_.details(frame, superblocks);
        std::vector<std::uint32_t> grainy, other;
        bool dense = false;
        for (const std::uint32_t superblock : superblocks) {
            const RestRecord::Detail& detail = details_[superblock];
            if (detail.texture == RestRecord::Texture::grain) {
                grainy.push_back(superblock);
                continue;
            }
            other.push_back(superblock);
            dense = dense || (detail.texture == RestRecord::Texture::edges && detail.amount >= denseTextDetail);
        }
        const bool mostlyText =
            static_cast<double>(grainy.size()) <= mostGrain * static_cast<double>(superblocks.size());
        // The index where this share of that content is coded afresh.
        const auto heldFor = [&](double afresh) {
            const auto afreshOf = [&](std::size_t amount) {
                return static_cast<std::size_t>(static_cast<double>(amount) * afresh);
            };
            ChangeIndex held = index;
            held.finest = std::max(held.finest, finestIndexWithin(bytes, afreshOf(grainy.size() * area)));
            if (!dense) return held;
            // Text takes what the grain leaves of a second of the link, and a keyframe of it more than a change.
            const auto second = static_cast<std::size_t>(link / 8.0);
            const std::size_t left = grainy.empty() ? second : second - std::min(second, bytes);
            const auto textBytes = static_cast<std::size_t>(static_cast<double>(left) / (asked ? keyframeTextCost : 1));
            // Reading the detail again cost a scroll of a page at 20 Mbit/s about half a millisecond, so it is read
            // only where the most that the text might take would not fit.
            if (!heldTextQuantizer(afreshOf(BlockErrors::mostKeyframeBytes(other.size())), textBytes, early()))
                return held;
            const auto text = heldTextQuantizer(afreshOf(blockErrors_.likelyKeyframeBytes(frame, std::span(other))),
                                                textBytes, early());
            if (!text) return held;
            held.held =
                broadFirst && (!early() || unmeasured) && mostlyText && text->fits && text->quantizer >= held.finest;
            held.finest = std::max(held.finest, text->quantizer);
            return held;
        };
        const ChangeIndex whole = heldFor(1);
        if (whole == index || asked) return whole;
        // What the frame before showed in other rows the library draws from it for far less than coding it afresh,
        // so only the rest of the change counts: a scroll of a page on a 1 Mbit/s link, held as if it were a page
        // that appeared, came at index 249 where at 160 it took 14 KB, and the lines that came in were 3.8 off
        // where they were 2.0. After the cheap frames of a small animation the rate control coded such a scroll at
        // index 255, and those lines were 8.8 off; a change that is mostly drawn so comes no coarser than the rest's
        // first rung. Telling it costs a scroll about a millisecond, so only where the change would be held.
        const double afresh = 1 - shownBefore(rowsBefore_, rows_, record_.columns(), superblocks);
        if (afresh == 1) return whole;
        ChangeIndex drawn = heldFor(afresh);
        if (afresh < 0.5) drawn.coarsest = std::max(drawn.finest, RestRecord::rungs.front());
        return drawn;
    }

    // The finest index of a keyframe asked for after the session's first picture, so that it takes no more than a
    // second of the link by what the record learned of the screen that it codes again, where it is as the record
    // has it. A keyframe that a rest asks for is sized by its own rule.
    int finestKeyframeIndex(std::span<const std::uint32_t> changed) const {
        std::vector<std::uint32_t> standing;
        std::ranges::set_difference(everySuperblock_, changed, std::back_inserter(standing));
        return record_.finestIndexWithin(static_cast<std::size_t>(linkBitrate() / 8.0 * largestKeyframeSeconds),
                                         standing);
    }

    // In bits a second: what the link carries, or the codec's bitrate where it has not been told.
    double linkBitrate() const {
        const double codec = configuration_.rc_target_bitrate * 1'000.0;
        return linkBitrate_ > 0 ? std::min<double>(linkBitrate_, codec) : codec;
    }

    // Holds frames of the rest at the index of a rung, and leaves the changes to the rate control, no finer than the
    // change being coded may go, and at a smaller share of the bitrate while they change a part of the screen beside a
    // rest; but for a change that is held at an index of its own.
    bool setLayers(int restQuantizer) {
        aom_svc_params_t parameters{};
        parameters.number_spatial_layers = 1;
        parameters.number_temporal_layers = layers;
        parameters.scaling_factor_num[0] = 1;
        parameters.scaling_factor_den[0] = 1;
        parameters.framerate_factor[changeLayer] = 2;
        parameters.framerate_factor[restLayer] = 1;
        const double share = yielding_ ? yieldingChangeShare : 1;
        parameters.layer_target_bitrate[changeLayer] = static_cast<int>(configuration_.rc_target_bitrate * share / 2);
        parameters.layer_target_bitrate[restLayer] = static_cast<int>(configuration_.rc_target_bitrate);
        parameters.min_quantizers[changeLayer] = static_cast<int>(quantizerSetting(change_.finest));
        parameters.max_quantizers[changeLayer] = change_.held ? parameters.min_quantizers[changeLayer]
                                                              : static_cast<int>(quantizerSetting(change_.coarsest));
        parameters.min_quantizers[restLayer] = parameters.max_quantizers[restLayer] =
            static_cast<int>(quantizerSetting(restQuantizer));
        if (restQuantizer == heldRung_ && change_ == changeSet_ && yielding_ == yielded_ && layersSet_) return true;
        if (aom_codec_control(&codec_, AV1E_SET_SVC_PARAMS, &parameters) != AOM_CODEC_OK) return false;
        heldRung_ = restQuantizer;
        changeSet_ = change_;
        yielded_ = yielding_;
        layersSet_ = true;
        return true;
    }

    // Every frame refers to the one before and takes its place, whichever layer it is in: the next change builds on
    // what the rest refined. A change may also draw from the pictures kept, so that a page shown a moment ago comes
    // back from one of them, and a change of most of the screen after it stood still keeps what stood, in place of
    // the oldest picture kept. A frame of the rest refines what is shown, and refers to nothing else. A frame that
    // codes only a part of the screen is not deblocked, since the filter would change the picture across the edges of
    // every block, up to 16 levels, where the frame was to leave it.
    std::int32_t code(const aom_image_t& image, std::int64_t time, Layer layer, bool keyframe, bool part,
                      std::uint32_t threads, WNAV1Output& output) {
        aom_svc_layer_id_t id{0, layer};
        const bool keeps = layer == changeLayer && !keyframe && !part && standing_;
        const int written = keeps ? keptSlots_.back() : lastSlot_;
        aom_svc_ref_frame_config_t chosen{};
        std::ranges::fill(chosen.ref_idx, lastSlot_);
        chosen.reference[lastReference] = 1;
        for (std::size_t kept = 0; kept < keptSlots_.size() && layer == changeLayer; ++kept) {
            chosen.reference[keptReferences.at(kept)] = 1;
            chosen.ref_idx[keptReferences.at(kept)] = keptSlots_.at(kept);
        }
        chosen.refresh[written] = 1;
        if (aom_codec_control(&codec_, AV1E_SET_SVC_LAYER_ID, &id) != AOM_CODEC_OK ||
            aom_codec_control(&codec_, AV1E_SET_SVC_REF_FRAME_CONFIG, &chosen) != AOM_CODEC_OK) {
            return av1Refused;
        }
        const int speed = std::min(speed_, layer == restLayer ? restSpeed : part ? partSpeed : speed_);
        if (layer == changeLayer) yielding_ = part && restOwed_;
        if (!setLayers(heldRung_) || (part && !control(AV1E_SET_LOOPFILTER_CONTROL, 0)) ||
            (speed != speed_ && !control(AOME_SET_CPUUSED, speed))) {
            return av1Refused;
        }
        const bool fewer = threads < configuration_.g_threads;
        if (fewer && !useThreads(threads)) return av1Refused;
        output.speed = speed;
        output.intraSearch = intraSearch_;
        const std::int32_t status = runCodec(image, time, keyframe, output);
        // A keyframe fills every slot, and leaves them where they are.
        if (status == 0 && keeps) {
            keptSlots_ = {lastSlot_, keptSlots_.front()};
            lastSlot_ = written;
        }
        if (status == 0 && layer == changeLayer && !keyframe) standing_ = false;
        if ((part && !control(AV1E_SET_LOOPFILTER_CONTROL, 1)) ||
            (speed != speed_ && !control(AOME_SET_CPUUSED, speed_)) ||
            (fewer && !useThreads(configuration_.g_threads))) {
            return av1Refused;
        }
        if (status == 0) {
            ++framesCoded_;
            codedBytes_ += output.size;
        }
        return status;
    }

    // For the frames that follow, until it is given its own count again.
    bool useThreads(std::uint32_t threads) {
        aom_codec_enc_cfg_t changed = configuration_;
        changed.g_threads = threads;
        return aom_codec_enc_config_set(&codec_, &changed) == AOM_CODEC_OK;
    }

    int lastQuantizer() {
        int quantizer = 0;
        return aom_codec_control(&codec_, AOME_GET_LAST_QUANTIZER, &quantizer) == AOM_CODEC_OK ? quantizer : 0;
    }

    bool control(int name, int value) { return aom_codec_control(&codec_, name, value) == AOM_CODEC_OK; }

    bool chooseBlocks(const Nv12Planes& frame, const Nv12Planes* previous, WNAV1Output& output) {
        const Uptime start = systemUptime();
        const auto changed = previous && detection_.wanted() ? activeMap_.compare(frame, *previous) : std::nullopt;
        if (changed || activeMapSet_) {
            // The library checks the block counts even when the map is being cleared.
            aom_active_map_t map{changed ? activeMap_.blocks().data() : nullptr,
                                 static_cast<unsigned>(activeMap_.rows()), static_cast<unsigned>(activeMap_.columns())};
            if (aom_codec_control(&codec_, AOME_SET_ACTIVEMAP, &map) != AOM_CODEC_OK) return false;
        }
        activeMapSet_ = changed.has_value();
        detection_.noteFrameStarted(activeMapSet_);

        output.totalBlocks = static_cast<std::int32_t>(activeMap_.blocks().size());
        output.changedBlocks = changed ? static_cast<std::int32_t>(*changed) : output.totalBlocks;
        output.damageMS = millisecondsSince(start);
        return true;
    }

    // Luma is read where it lies; only chroma needs splitting into two planes.
    aom_image_t describe(const Nv12Planes& frame, WNAV1Output& output) {
        const Uptime start = systemUptime();
        const int chromaWidth = static_cast<int>(width_ / 2);
        std::uint8_t* u = chroma_.data();
        std::uint8_t* v = u + pixels() / 4;
        libyuv::SplitUVPlane(frame.chroma.bytes, static_cast<int>(frame.chroma.stride), u, chromaWidth, v, chromaWidth,
                             chromaWidth, static_cast<int>(height_ / 2));
        output.chromaMS = millisecondsSince(start);
        return picture(frame.luma.bytes, static_cast<int>(frame.luma.stride), u, v, chromaWidth);
    }

    aom_image_t picture(const std::uint8_t* luma, int lumaStride, std::uint8_t* u, std::uint8_t* v,
                        int chromaStride) const {
        return {.fmt = AOM_IMG_FMT_I420,
                .cp = AOM_CICP_CP_BT_709,
                .tc = AOM_CICP_TC_SRGB,
                .mc = AOM_CICP_MC_BT_709,
                .range = AOM_CR_STUDIO_RANGE,
                .w = width_,
                .h = height_,
                .bit_depth = 8,
                .d_w = width_,
                .d_h = height_,
                .x_chroma_shift = 1,
                .y_chroma_shift = 1,
                .planes = {const_cast<std::uint8_t*>(luma), u, v},
                .stride = {lumaStride, chromaStride, chromaStride}};
    }

    std::int32_t runCodec(const aom_image_t& image, std::int64_t time, bool forceKeyframe, WNAV1Output& output) {
        const Uptime start = systemUptime();
        if (aom_codec_encode(&codec_, &image, time, 1, forceKeyframe ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) {
            return av1Refused;
        }
        aom_codec_iter_t position = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &position)) {
            if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            if (output.payload) return av1Refused;
            output.payload = static_cast<const std::uint8_t*>(packet->data.frame.buf);
            output.size = packet->data.frame.sz;
            lastFlags_ = packet->data.frame.flags;
            output.keyframe = (lastFlags_ & AOM_FRAME_IS_KEY) != 0;
        }
        output.codecMS = millisecondsSince(start);
        return output.payload ? 0 : av1NoFrame;
    }

    // Frames of a change only: a frame of the rest codes a part of the screen at an index of its own, which says
    // nothing of what whole frames cost, nor of whether the encoder keeps up with the changes.
    void learnFrom(const WNAV1Output& output) {
        // Some versions of the library have no faster speed, and refuse.
        const int speed = effort_.observe(output.codecMS, output.keyframe);
        if (speed != speed_ && control(AOME_SET_CPUUSED, speed)) {
            speed_ = speed;
            updateIntraSearch();
        }

        if (output.keyframe) {
            detection_.forgetFrames();
        } else if (!activeMapSet_) {
            detection_.noteWholeFrame(output.size, output.chromaMS + output.codecMS);
        }
    }

    void updateIntraSearch() {
        const bool wanted = intraSearchWanted(intraSearch_, speed_, fps_, configuration_.rc_target_bitrate, pixels());
        if (wanted != intraSearch_ && control(AV1E_SET_ENABLE_INTRABC, wanted)) intraSearch_ = wanted;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t fps_;
    aom_codec_ctx_t codec_{};
    aom_codec_enc_cfg_t configuration_{};
    bool initialised_ = false;
    Bytes chroma_;
    Bytes sourceLuma_;                    // of a frame that codes a part of the screen
    std::vector<std::uint32_t> digests_;  // of the screen of the frame being coded
    std::vector<std::uint32_t> rows_;     // of each row of that screen, and of the one before
    std::vector<std::uint32_t> rowsBefore_;
    std::vector<std::uint32_t> keyframeDigests_;  // of the screen whose keyframe is likely to cost `keyframeBytes_`
    std::size_t keyframeBytes_ = 0;
    ActiveMap activeMap_;
    bool activeMapSet_ = false;
    BlockErrors blockErrors_;
    RestRecord record_;
    std::vector<std::uint32_t> everySuperblock_;
    int heldRung_ = 0;
    ChangeIndex change_;                       // of the change being coded
    ChangeIndex changeSet_;                    // that the layers were last set with
    std::vector<RestRecord::Detail> details_;  // of the superblocks of the change being coded, where measured
    std::uint32_t linkBitrate_ = 0;
    bool layersSet_ = false;
    bool refreshing_ = false;  // whether the keyframe being coded is one that a rest asked for
    // Whether the last frame left something owed that a rest may code beside changes, whether the frame being coded is
    // a change of a part of the screen beside it, and whether the layers were last set so.
    bool restOwed_ = false;
    bool yielding_ = false;
    bool yielded_ = false;
    // Whether the last frame changed most of the screen.
    bool broadBefore_ = false;
    std::uint64_t framesCoded_ = 0;
    std::size_t codedBytes_ = 0;  // of every frame so far
    RestPace restPace_;
    ChangeDetectionPolicy detection_;
    WNAV1Effort effort_;
    int speed_ = WNAV1Effort::normalSpeed;
    bool intraSearch_ = true;
    std::uint32_t lastFlags_ = 0;
    // The library's slots that frames refer to: the frame before, and the pictures kept, newest first. The frame that
    // keeps a picture refers to it, so a client that decoded that frame holds it too; one that lost a frame decodes
    // nothing more until a keyframe, which fills every slot.
    int lastSlot_ = 0;
    std::array<int, keptReferences.size()> keptSlots_{1, 2};
    bool standing_ = false;  // whether the picture of the last frame stood on a still screen
};

WNAV1Encoder* wn_av1_encoder_create(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                    std::uint32_t threads, std::uint32_t tileColumns, std::uint32_t tileRows) {
    const bool valid = isFrameSide(width) && isFrameSide(height) && width * height <= mostPixels &&
                       tileColumns <= mostTilesLog2 && tileRows <= mostTilesLog2 && threads >= 1 &&
                       threads <= mostThreads && av1TakesBitrate(bitrate) && fps >= 1 && fps <= highestFPS;
    if (!valid) return nullptr;
    try {
        auto encoder = std::make_unique<WNAV1Encoder>(width, height, fps);
        const bool opened = encoder->open(bitrate, threads, static_cast<int>(tileColumns), static_cast<int>(tileRows));
        return opened ? encoder.release() : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void wn_av1_encoder_destroy(WNAV1Encoder* encoder) {
    delete encoder;
}

std::int32_t wn_av1_encoder_encode_nv12_changed(WNAV1Encoder* encoder, const std::uint8_t* y, std::size_t yStride,
                                                const std::uint8_t* uv, std::size_t uvStride,
                                                const std::uint8_t* previousY, std::size_t previousYStride,
                                                const std::uint8_t* previousUV, std::size_t previousUVStride,
                                                std::int64_t presentationTime, std::int32_t forceKeyframe,
                                                const WNAV1RestAllowance* allowance, WNAV1Output* output) {
    if (!output) return av1InvalidArgument;
    *output = {};
    if (!encoder || !std::in_range<std::int32_t>(previousYStride) || !std::in_range<std::int32_t>(previousUVStride)) {
        return av1InvalidArgument;
    }
    return encoder->encode({{y, yStride}, {uv, uvStride}},
                           {{previousY, previousYStride}, {previousUV, previousUVStride}}, presentationTime,
                           forceKeyframe != 0, allowance, *output);
}

std::int32_t wn_av1_encoder_bitrate(WNAV1Encoder* encoder, std::uint32_t bitrate) {
    return encoder && av1TakesBitrate(bitrate) ? encoder->setBitrate(bitrate) : av1InvalidArgument;
}

std::int32_t wn_av1_encoder_link_bitrate(WNAV1Encoder* encoder, std::uint32_t bitrate) {
    if (!encoder || !av1TakesBitrate(bitrate)) return av1InvalidArgument;
    encoder->setLinkBitrate(bitrate);
    return 0;
}

std::int32_t wn_av1_encoder_wants_previous(const WNAV1Encoder* encoder) {
    return encoder && encoder->wantsPrevious();
}

std::uint32_t wn_av1_encoder_flags(const WNAV1Encoder* encoder) {
    return encoder ? encoder->lastFlags() : 0;
}

}  // namespace wendrel::capture
