// Decides when a frame goes to the encoder: on a fixed grid at the active rate while the screen changes or the
// user works, more slowly after a pause, and at once when a pause ends. A missed slot is skipped, not caught up.
#pragma once

#include <optional>

#include "base/clock.h"
#include "platform/geometry.h"

namespace wendrel::capture {

class VideoFrameCadence {
public:
    enum class Damage { unchanged, light, active, unknown };

    struct Decision {
        bool shouldSubmit = true;
        Seconds delay{0};  // until it is worth asking again
        int framesPerSecond = 0;
    };

    // Classifies the dirty rectangles of one frame. Overlaps count twice, and nonsense makes the damage unknown.
    class DamageAccumulator {
    public:
        DamageAccumulator(int width, int height) : width_(width), height_(height), valid_(width > 0 && height > 0) {}

        void append(const platform::Rect& rectangle);
        Damage damage() const;

    private:
        double width_;
        double height_;
        double damagedArea_ = 0;
        bool valid_;
    };

    explicit VideoFrameCadence(int configuredFPS, int idleFPS = 30, Seconds activityGrace = 400ms);

    void observeFrame(Damage damage, Uptime now);
    void noteInputActivity(Uptime now);
    void setNetworkLimit(int framesPerSecond);
    Decision submissionDecision(Uptime now, bool force);
    // The encoder accepted a frame; `now` is the time of the decision.
    void didSubmit(Uptime now);

    int activeFPS() const { return activeFPS_; }
    int idleFPS() const { return idleFPS_; }

private:
    struct Grid {
        Uptime lastSubmission;
        Uptime nextSubmission;
        int rate;
    };

    bool observeTime(Uptime now);
    void markActivity(Uptime now);
    bool isIdle(Uptime now) const;
    int rateAt(Uptime now) const;

    int configuredFPS_;
    int activeFPS_;
    int idleFPS_;
    Seconds activityGrace_;
    std::optional<Uptime> lastActivity_;
    Uptime lastObservedTime_ = never;
    std::optional<Grid> grid_;
    bool reanchorOnSubmit_ = true;
    bool previousDamageWasEmpty_ = false;
    bool wakePending_ = false;
};

}  // namespace wendrel::capture
