#pragma once

#include <atomic>
#include <cstdint>

namespace gridlark {

// The control record of one export job: the job's view pauses and stops it, the window's
// application-wide cancel flag stops every job. The worker polls it between rows; each flag is
// set by one side and read by the other.
class ControlAction {
public:
    explicit ControlAction(const std::atomic<bool>* cancel = nullptr) { initialize(cancel); }

    void initialize(const std::atomic<bool>* cancel);
    // False once the job is stopped or the cancel flag is set.
    bool checkContinue() const;
    // Returns !stop at once when not paused; otherwise waits (polling every `pollMs`) until the
    // pause ends, the job stops, the cancel flag is set or `timeoutSeconds` (0: no limit) pass,
    // adds the time spent to timeWait() and returns !stop.
    bool continueJob(std::uint32_t pollMs, std::uint32_t timeoutSeconds);

    void setStop(bool value) { stop_ = value; }
    void setPause(bool value) { pause_ = value; }
    void setViewDestroyed(bool value) { viewDestroy_ = value; }
    bool stopped() const { return stop_; }
    bool paused() const { return pause_; }
    bool viewDestroyed() const { return viewDestroy_; }
    std::uint32_t timeWait() const { return timeWait_; }

private:
    const std::atomic<bool>* cancel_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pause_{false};
    std::atomic<bool> viewDestroy_{false};
    std::atomic<std::uint32_t> timeWait_{0};
};

}  // namespace gridlark
