/*
 * Holds an export worker in a sleep-and-poll loop while its job is paused, and tells it whether to
 * go on.
 */
#include "core/export/control_action.h"

#include <chrono>
#include <thread>

namespace gridlark {

void ControlAction::initialize(const std::atomic<bool>* cancel) {
    cancel_ = cancel;
    stop_ = false;
    pause_ = false;
    viewDestroy_ = false;
    timeWait_ = 0;
}

bool ControlAction::checkContinue() const {
    if (stop_) return false;
    return !cancel_ || !cancel_->load();
}

bool ControlAction::continueJob(std::uint32_t pollMs, std::uint32_t timeoutSeconds) {
    if (!pause_) return !stop_;
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    while (pause_ && !stop_ && !(cancel_ && cancel_->load())) {
        // Tested before each sleep, so the wait can overrun: a 1 s limit with 300 ms polls ends
        // near 1200 ms.
        if (timeoutSeconds != 0 && Clock::now() - started >= std::chrono::seconds(timeoutSeconds)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    timeWait_ += static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    // Still true after a cancel or timeout; checkContinue reports the cancel.
    return !stop_;
}

}  // namespace gridlark
