/*
 * Records the scrolling text through the X screen source and encodes it with libaom alone, giving
 * a rate and a processor cost to hold the real program against. recordPictures paints each scroll
 * position, takes one sample of it and has toI420 repack it; runBareEncoder then loops over those
 * pictures, so capture and conversion stay out of its timing. The processor clocks here also feed
 * Meter, which adds the X server's time to this process's own.
 */
#include "support/bare_encoder.h"

#include <thread>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include "base/files.h"
#include "base/text.h"
#include "capture/software_av1_encoder.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x_screen_source.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::bench {
namespace {

// Copies just the visible width of each row, so the planes are packed without padding: 1920 × 1080
// × 3 / 2 = 3,110,400 bytes. The source chroma is interleaved; even bytes make the first chroma
// plane and odd bytes the second, 960 from each row.
Bytes toI420(const platform::PixelBuffer& image) {
    Bytes planes;
    planes.reserve(width * height * 3 / 2);
    for (int row = 0; row < height; ++row) append(planes, ByteView(image.luma.row(row), width));
    for (const int component : {0, 1}) {
        for (int row = 0; row < height / 2; ++row) {
            for (int x = component; x < width; x += 2) planes.push_back(image.chroma.row(row)[x]);
        }
    }
    return planes;
}

void openBareEncoder(aom_codec_ctx_t& codec) {
    const auto shares = capture::AV1Parallelism::choose(width, height, std::thread::hardware_concurrency());
    aom_codec_enc_cfg_t settings;
    aom_codec_enc_config_default(aom_codec_av1_cx(), &settings, AOM_USAGE_REALTIME);
    settings.g_w = width;
    settings.g_h = height;
    settings.g_threads = shares.threads;
    settings.g_timebase = {1, fps};
    // Without lookahead or dropped frames, each encode call is expected to yield its packet at
    // once, which runBareEncoder insists on.
    settings.g_lag_in_frames = settings.g_error_resilient = settings.rc_dropframe_thresh = 0;
    // libaom counts in kbit/s, so this is 20,000.
    settings.rc_target_bitrate = bitrate / 1'000;
    settings.rc_end_usage = AOM_CBR;
    settings.kf_mode = AOM_KF_DISABLED;
    require(aom_codec_enc_init(&codec, aom_codec_av1_cx(), &settings, 0) == AOM_CODEC_OK, "libaom did not start.");

    const std::pair<int, int> controls[] = {{AOME_SET_CPUUSED, 10},
                                            {AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN},
                                            {AV1E_SET_ROW_MT, 1},
                                            {AV1E_SET_TILE_COLUMNS, shares.tileColumns},
                                            {AV1E_SET_TILE_ROWS, shares.tileRows},
                                            {AV1E_SET_ENABLE_TPL_MODEL, 0},
                                            {AV1E_SET_ENABLE_WARPED_MOTION, 0}};
    for (const auto& [name, value] : controls) {
        require(aom_codec_control(&codec, name, value) == AOM_CODEC_OK, "libaom refused a control.");
    }
}

}  // namespace

// Covers all threads of the process; 0 stands for the calling one.
Seconds cpuTime(pid_t process) {
    clockid_t clock{};
    timespec time{};
    require(::clock_getcpuclockid(process, &clock) == 0 && ::clock_gettime(clock, &time) == 0, "No processor clock.");
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

Seconds serverCPUTime() {
    const std::string id = readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "xorg.pid").value();
    return cpuTime(parseInteger<pid_t>(trimmed(id)).value());
}

std::vector<Bytes> recordPictures(test::Painter& painter) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const auto screen = platform::makeXScreenSource();
    const platform::DisplayID display = platform::makeRandrDisplays()->mainDisplay();
    std::vector<Bytes> pictures;
    // One picture for each step of 12 pixels, so a period of 120 would give ten. The text is
    // painted before the stream opens, since the stream's first sample is the one kept.
    for (int scrolled = 0; scrolled < test::Painter::textPeriod; scrolled += pixelsPerScroll) {
        painter.paintText(scrolled);
        const Promise<platform::PixelBuffer> first;
        const Handle stream =
            screen->stream({display, width, height, 1},
                           {[first](const platform::ScreenSample& sample) { first.resolve(sample.image); },
                            [first](const Error& error) { first.reject(error); }});
        pictures.push_back(toI420(test::await(*queue, first)));
    }
    return pictures;
}

Pace runBareEncoder(std::vector<Bytes>& pictures) {
    aom_codec_ctx_t codec;
    openBareEncoder(codec);
    const Handle closing([&] { aom_codec_destroy(&codec); });

    Meter meter;
    for (int frame = 0; frame < warmUpFrames + measuredFrames; ++frame) {
        // Restarts the clocks, so the first 60 frames do not count.
        if (frame == warmUpFrames) meter = {};
        aom_image_t image;
        // Wraps the picture without copying it, so the vector must stay alive and unchanged during
        // the call. The alignment of 1 matches the packed rows from toI420.
        aom_img_wrap(&image, AOM_IMG_FMT_I420, width, height, 1, pictures[frame % pictures.size()].data());
        aom_codec_iter_t position = nullptr;
        require(
            aom_codec_encode(&codec, &image, frame, 1, 0) == AOM_CODEC_OK && aom_codec_get_cx_data(&codec, &position),
            "libaom gave no frame.");
    }
    return {meter.framesPerSecond(measuredFrames), milliseconds(meter.cpu()) / measuredFrames};
}

}  // namespace wendrel::bench
