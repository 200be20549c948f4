// Whether one of a set of processes keeps the display awake: Firefox and the
// ChatGPT Atlas browser show a web presentation in a full-screen window like
// any other page, but hold a no-display-sleep assertion while it runs, which
// the power daemon records in the system's live log. The flag follows that
// log; without a live log (as on Linux) it stays false.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace hvx::platform::log_stream {
class live_stream;
}

namespace hvx::presentation {

class no_display_sleep_assertion : public std::enable_shared_from_this<no_display_sleep_assertion> {
public:
    static constexpr char predicate[] =
        "process == 'powerd' AND category == 'assertions' AND composedMessage BEGINSWITH 'Process '";

    // Opens the live stream (logged when there is none) and follows it for
    // the processes.
    static std::shared_ptr<no_display_sleep_assertion> create(std::vector<pid_t> const& process_ids);
    // Ends the stream; an event that arrives meanwhile changes nothing.
    ~no_display_sleep_assertion();
    no_display_sleep_assertion(no_display_sleep_assertion const&) = delete;
    no_display_sleep_assertion& operator=(no_display_sleep_assertion const&) = delete;

    void acquire(std::vector<pid_t> const& process_ids);
    bool active() const { return active_.load(); }

    // The value a power-daemon message gives the flag for these process id
    // texts: true for a creation, false for a release, none when the message
    // is of another shape or another process.
    static int parse(std::string const& message, std::vector<std::string> const& process_ids);

private:
    no_display_sleep_assertion() = default;

    std::unique_ptr<hvx::platform::log_stream::live_stream> stream_;
    std::atomic<bool> active_{false};
};

// The live stream of the system log, or none with its error line
// ("[os_log_monitor] ...").
std::unique_ptr<hvx::platform::log_stream::live_stream> open_os_log_stream();

}  // namespace hvx::presentation
