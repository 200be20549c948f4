// CadroProvider: the per-user helper that the agent starts with one role
// ("-t glarion" or "-t integration") and two pipes ("-i" it reads, "-o" it
// writes).
#include "agent/actions/foreground/foreground_app_watcher.h"
#include "common/ipc/transport/process_signals.h"
#include "common/util/signal_thread.h"
#include "common/util/system_info.h"
#include "provider/main_app.h"

#include <memory>

int main(int argc, char** argv) {
    // First, so that every later thread inherits the blocked signals.
    auto signals = std::make_unique<hvx::util::signal_thread>();
    hvx::ipc::ignore_sigpipe();
    hvx::util::set_frontmost_app_source([] { return hvx::input_tracker::current_frontmost_application(); });
    std::vector<std::string> arguments(argv, argv + argc);
    hvx::main_app::run(arguments);
    hvx::util::set_frontmost_app_source(nullptr);
    arguments.clear();
    signals.reset();
    return 0;
}
