// Whether the application in front shows a presentation, on which screen and
// since when: one application context per recognised application that is in
// front or still presenting, polled once a second; every start and end of a
// presentation goes to the owner's callback, on the poll's thread. A
// process-wide object; the foreground-application watcher must exist first.
#pragma once

#include "common/util/singleton.h"
#include "provider/presentation/presentation_state.h"

#include <chrono>
#include <functional>
#include <memory>

namespace hvx::presentation {

class presentation_detector : public hvx::util::singleton<presentation_detector, presentation_detector> {
public:
    using callback = std::function<void(presentation_state const&)>;
    static constexpr std::chrono::milliseconds default_poll_period{1000};

    // Looks at the frontmost application at once.
    explicit presentation_detector(callback on_change, std::chrono::milliseconds poll_period = default_poll_period);
    // Stops watching and waits for a poll that runs.
    ~presentation_detector() override;

    // A copy of the frontmost application's state; a blank state (audience
    // screen -1) when it has no context.
    presentation_state current_state();
    void mark_start_requested(hvx::util::platform::application const& application);
    void clear_start_requested(hvx::util::platform::application const& application);

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace hvx::presentation
