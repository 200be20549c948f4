// Times a device control on its way to an X client: the emulated Vexo
// mouse's diverted-button event (device emulator, device bus, the Vexo
// library's codec), the actions controller and a keystroke trigger, the
// action engine's keyboard executor and XTest, to the KeyPress that xev
// reads from a private Xvfb; the median and the 99th percentile. Then the
// XTest events a second one sink posts, and the wheel clicks a second of
// continuous scrolling at speed 50. Run by hand: actions_latency_bench [presses].
#include "agent/actions/actions_controller.h"
#include "agent/actions/executors/input_executors.h"
#include "agent/actions/tests/actions_testing.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/input/input_events.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/testing/x_session.hpp"
#include "vexo_emulation.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Runs three measurements one after another against a single X session and a single xev. The main
// thread causes the input, while a reader thread stamps the lines xev prints, and the two meet in
// counters guarded by one mutex. Button presses go strictly one at a time: each waits for its own
// KeyPress, found by its position among those seen so far, before the next is sent. The scrolling
// figure instead comes from the difference between two readings of the button count.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
using nlohmann::json;
namespace ae = hvx::action_engine;
namespace co = hvx::devices::common_options;

// xev on a pipe: the time each KeyPress and ButtonPress line arrives.
class xev_reader {
public:
    xev_reader() {
        int fds[2];
        // On failure the pipe, process id and thread keep their empty values, so wait_window times
        // out and the destructor has nothing to undo.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, but the duplicate made here is not, so the child keeps
        // the pipe only as its standard output.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Output to a pipe is normally block buffered; line buffering makes each event line come
        // out at once, without which the arrival times would show when a buffer filled.
        char const* args[] = {"/usr/bin/stdbuf", "-oL", "/usr/bin/xev", "-geometry", "400x300+0+0",
                              "-event", "keyboard", "-event", "button", nullptr};
        if (posix_spawn(&pid_, args[0], &actions, nullptr, const_cast<char**>(args), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is closed by now, so the child's exit ends the stream and read()
        // gets its end of file.
        pipe_ = fdopen(fds[0], "r");
        thread_ = std::thread([this] { read(); });
    }
    // The order matters: ending the child closes the pipe, which ends the loop in read(), which
    // lets the join return. The stream is closed last because the thread reads from it until then.
    ~xev_reader() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (thread_.joinable()) thread_.join();
        if (pipe_) std::fclose(pipe_);
    }
    bool wait_window() {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, std::chrono::seconds(10), [&] { return window_; });
    }
    // Waits for the n-th KeyPress (from 1) and answers when it came.
    std::optional<clock_type::time_point> key_press(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Every press time is kept, so a KeyPress that arrived before this call is returned at
        // once, with the time the reader saw it and not the time of the wait.
        if (!seen_.wait_for(lock, std::chrono::seconds(5), [&] { return presses_.size() >= n; })) return std::nullopt;
        return presses_[n - 1];
    }
    std::size_t buttons() {
        std::lock_guard lock(mutex_);
        return buttons_;
    }

private:
    void read() {
        char line[512];
        while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
            // Taken before the string copy and the lock, so waiting for the mutex does not add to
            // the measured latency.
            auto const now = clock_type::now();
            std::string const text = line;
            std::lock_guard lock(mutex_);
            // rfind with position 0 can match only at the start of the line, which makes these
            // prefix tests; the detail lines under each event are skipped.
            if (text.rfind("Outer window", 0) == 0) window_ = true;
            if (text.rfind("KeyPress event", 0) == 0) presses_.push_back(now);
            if (text.rfind("ButtonPress event", 0) == 0) ++buttons_;
            seen_.notify_all();
        }
    }
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable seen_;
    bool window_ = false;
    std::vector<clock_type::time_point> presses_;
    std::size_t buttons_ = 0;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    int const presses = argc > 1 ? std::atoi(argv[1]) : 200;
    auto const folder = std::filesystem::temp_directory_path() / ("actions-bench-" + std::to_string(getpid()));
    hvx::x11_testing::x_session session(folder / "x");
    if (!session.started()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xev_reader xev;
    if (!xev.wait_window()) {
        std::fprintf(stderr, "xev did not start\n");
        return 1;
    }
    session.move_pointer(200, 150);
    session.run("xdotool key Shift_L");  // the client reads its keyboard map

    json mouse{{"features", {"0003", "0005", {{"id", "1b04"}, {"index", 3}}}},
               {"special_keys", {{"controls", {{{"cid", "00c3"}, {"flags", 0x30}}}}}}};
    hvx::testing::emulator_process emulator(json{{"devices", {vexo::testing::vexo_hid_entry("m", mouse)}}});
    if (!emulator.ready()) {
        std::fprintf(stderr, "the device emulator did not start\n");
        return 1;
    }
    auto client = hvx::platform::bus::client::connect(emulator.bus_path());
    auto hid = hvx::platform::hid::make_bus_hid_service(client);
    auto transport = vexo::testing::open_hid(hid, "m");
    auto device = std::make_shared<vexo::HidDevice>(transport, 0x0D, 1, vexo::HidDeviceTimings{});
    if (!transport || !device->init()) {
        std::fprintf(stderr, "the emulated mouse does not answer\n");
        return 1;
    }
    auto* engine = ae::action_engine::create();
    std::unique_ptr<ae::action_executor> keyboard = std::make_unique<ae::keyboard_input_generator>();
    engine->add_executor(keyboard);
    hvx::actions_testing::test_worker fifo;
    std::unique_ptr<hvx::devices::actions_controller> controller;
    // The controller is created, set up and later destroyed through the worker it was given, not
    // directly on the main thread.
    fifo.run([&] {
        controller = hvx::devices::actions_controller::create(device, {}, "bench", fifo);
        controller->apply_authorization(true);
        co::action_state keys;
        keys.type = co::ACTION_KEYSTROKE;
        keys.keystroke = co::keystroke_params{{"c"}, std::nullopt};
        // The same control as cid 00c3 in the emulated mouse's table above; presses of it are what
        // the keystroke answers.
        controller->set_action(0xC3, keys);
    });

    std::vector<double> latencies;
    // The event carries the list of controls held down, so a release is an empty list.
    auto press = [&](bool down) {
        emulator.command({{"cmd", "personality"}, {"device", "m"}, {"action", "special_keys"}, {"event", "pressed"},
                          {"cids", down ? json::array({"00c3"}) : json::array()}});
    };
    for (int i = 0; i < presses; ++i) {
        // The clock starts before the command to the emulator, so the latency includes that
        // command's own delivery.
        auto const sent = clock_type::now();
        press(true);
        // Key n is counted from 1 and the shift took the first place, so press 0 waits for
        // KeyPress 2 and press 199 for KeyPress 201. This holds only while each press yields
        // exactly one KeyPress.
        auto const arrived = xev.key_press(static_cast<std::size_t>(i) + 2);  // after the warm-up shift
        // Sent before the result is checked, so the control is let go even when the KeyPress never
        // came; the arrival time is already fixed and is not affected.
        press(false);
        if (!arrived) {
            std::fprintf(stderr, "press %d did not arrive\n", i);
            return 1;
        }
        latencies.push_back(ms(*arrived - sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(latencies.begin(), latencies.end());
    // Picks an existing sample by rounding the index down, without interpolation. With 200 samples
    // the median is index 99 (0.5 * 199 = 99.5) and the 99th percentile index 197. The vector must
    // be sorted first.
    auto percentile = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
    std::printf("button event to KeyPress over %d presses: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                presses, percentile(0.5), percentile(0.99), latencies.back());
    fifo.run([&] { controller.reset(); });

    // XTest events a second through one sink, each key down and up, flushed.
    auto sink = hvx::platform::input::x11_backend().open();
    int const events = 20000;
    auto const start = clock_type::now();
    // Each turn posts two events, so half as many turns give the 20000 reported.
    for (int i = 0; i < events / 2; ++i) {
        sink->key(0x31, true, 0);  // Space
        sink->key(0x31, false, 0);
    }
    // Opening this display and its sync both fall inside the timed span.
    auto d = hvx::platform::x11::display::open();
    if (d) d->sync();
    double const seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("XTest: %d key events in %.3f s, %.0f events/s\n", events, seconds, events / seconds);

    // Continuous scrolling at speed 50: wheel clicks a second.
    ae::scroll_generator scrolling;
    ae::scroll_params scroll;
    scroll.mode = ae::scroll_params::start;
    scroll.direction = 0;
    scroll.speed = 50;
    // A baseline, so that only clicks made from here on enter the rate.
    auto const before = xev.buttons();
    auto const scroll_start = clock_type::now();
    scrolling.perform(scroll);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    scroll.mode = ae::scroll_params::stop;
    scrolling.perform(scroll);
    // Gives xev time to print the last clicks before they are counted. The pause is taken off the
    // duration again: 2.21 s on the clock counts as 2.01 s of scrolling.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double const scrolled = std::chrono::duration<double>(clock_type::now() - scroll_start).count() - 0.2;
    std::printf("scrolling at speed 50: %.0f wheel clicks a second\n", (xev.buttons() - before) / scrolled);

    ae::action_engine::release();
    std::filesystem::remove_all(folder);
    return 0;
}
