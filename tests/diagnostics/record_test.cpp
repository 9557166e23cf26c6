/*
 * Checks what diagnostic records contain and when cursor snapshots may pass. A record becomes one
 * JSON line, a pipeline pulse turns into the numbers that belong to its stage, and the cursor gate
 * thins out a stream of snapshots by time and shape. The same pulse is reused with different
 * stages, so a difference in its keys comes from the stage.
 */
#include "diagnostics/record.h"

#include <cmath>

#include <gmock/gmock.h>

#include "diagnostics/pipeline_pulse.h"

namespace wendrel::diagnostics {
namespace {

using Metric = StreamDiagnosticMetric;
using Stage = StreamPipelinePulse::Stage;

TEST(DiagnosticRecord, IsOneSortedLineWithoutWhatIsAbsentOrNotFinite) {
    StreamDiagnosticRecord record{.event = StreamDiagnosticEvent::sample,
                                  .numbers = {{Metric::videoMBPS, 1.5}, {Metric::encodeMS, 2}, {Metric::losses, NAN}},
                                  .time = Date{1'700'000'000.9s},
                                  .uptime = never};
    // NAN is left out, the fraction of a second is cut off, not rounded, and an uptime of never is
    // written as 0.0.
    EXPECT_EQ(record.line(), R"({"event":"sample","metrics":{"encodeMS":2.0,"videoMBps":1.5},"phase":"idle",)"
                             R"("schemaVersion":2,"time":"2023-11-14T22:13:20Z","uptime":0.0})"
                             "\n");
    EXPECT_EQ(metricNamed("videoMBps"), Metric::videoMBPS);
    EXPECT_EQ(metricNamed("videoMBPS"), std::nullopt);

    record.session = Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000f");
    // Each text is one character too long: 33 against 32, and 17 against 16 when the thumb and its
    // skin tone count as one. The cut must not split that pair.
    record.metadata = {.appVersion = std::string(33, 'v'), .codec = std::string(15, 'c') + "👍🏽x"};
    EXPECT_THAT(record.line(), testing::HasSubstr(R"("session":"0A1B2C3D-0000-4000-8000-00000000000F")"));
    EXPECT_THAT(record.line(), testing::HasSubstr(":\"" + std::string(32, 'v') + '"'));
    EXPECT_THAT(record.line(), testing::HasSubstr(std::string(15, 'c') + "👍🏽\""));
}

TEST(PipelinePulse, RecordsOnlyWhatItsStageKnows) {
    const auto keys = [](Stage stage) {
        const StreamPipelinePulse pulse{
            .stage = stage, .captureID = 9, .bytes = 5, .rateMbps = 80, .encoderTiming = StreamEncoderTiming{}};
        std::string text;
        for (const auto& [metric, _] : pulse.numbers()) text.append(rawValue(metric)).append(" ");
        return text;
    };
    EXPECT_EQ(keys(Stage::captured), "captureIdentity frameBytes pulseStage ");
    EXPECT_EQ(keys(Stage::prepared), "captureIdentity frameBytes frameDurationMS pulseStage ");
    EXPECT_EQ(keys(Stage::sent),
              "framePacketCount frameFailedPackets captureIdentity keyframe frameBytes frameDurationMS pulseStage "
              "pulseQueueMS senderPacingMbps ");
    EXPECT_EQ(keys(Stage::received),
              "frameSequence receiverPendingFrames receiverWaitingKeyframe pulseStage videoPacketAgeMS "
              "videoCompleteAgeMS losses ");
    EXPECT_THAT(keys(Stage::encoded), testing::HasSubstr("encoderCodecMS"));

    const auto cursor = StreamPipelinePulse{
        .stage = Stage::cursorVisibility,
        .hidden = true,
        .cursor = CursorDiagnosticSnapshot{
            .shapeID = 4}}.numbers();
    EXPECT_EQ(cursor.size(), 11u);
    EXPECT_EQ(cursor.at(Metric::pulseStage), 7);
    EXPECT_EQ(cursor.at(Metric::cursorShapeID), 4);
    EXPECT_EQ(cursor.at(Metric::hostCursorHidden), 1);
}

TEST(CursorDiagnosticGate, PassesChangesOftenAndRepeatsSeldom) {
    const struct {
        double time;
        std::int64_t shape;
        bool admitted;
    } steps[] = {{10, 1, true}, {10.2, 2, false}, {10.25, 2, true},     {15, 2, false}, {15.25, 2, true},
                 {9, 3, false}, {NAN, 3, false},  {INFINITY, 3, false}, {15.5, 3, true}};
    CursorDiagnosticGate gate;
    std::uint64_t sequence = 0;
    // A new shape needs 0.25 seconds since the last admission and a repeat needs 5: 15 is 4.75
    // after 10.25 and fails, 15.25 passes. Refused times, even INFINITY, do not move that mark, or
    // 15.5 would fail.
    for (const auto& [time, shape, admitted] : steps) {
        // The sequence grows on each call and must not count as a change by itself.
        EXPECT_EQ(gate.admit({.sequence = ++sequence, .shapeID = shape}, Uptime{Seconds{time}}), admitted) << time;
    }
}

}  // namespace
}  // namespace wendrel::diagnostics
