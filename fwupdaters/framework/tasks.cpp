// The entry point's choice of task, and the update and version tasks.
#include "fwupdaters/framework/tasks.h"

#include <cstdio>
#include <ctime>

#include "fwupdaters/framework/filesystem_security.h"
#include "fwupdaters/framework/input_parser.h"
#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/keep_power_on.h"
#include "fwupdaters/framework/output.h"

namespace hvx {

namespace {

// Any other exception leaving a task ends it as the framework's own do: "> error: " and its
// text where the parent reads it, no result, exit status 1.
template <typename Body>
auto guarded(Body&& body) {
  try {
    return body();
  } catch (const updater_exception&) {
    throw;
  } catch (const std::exception& e) {
    throw updater_exception(e.what());
  } catch (...) {
    throw updater_exception("unknown exception");
  }
}

// The watch of the parent's pipe, made before the output channel: a refusal of its thread is
// written straight on the channel's pipe, so that the parent learns what ended the task.
std::unique_ptr<ipc_watchdog> watch_parent(const std::string& input, const std::string& output) {
  if (input.empty()) return nullptr;
  try {
    return std::make_unique<ipc_watchdog>(input);
  } catch (const no_thread_exception& e) {
    output_factory::report_no_thread_before_channel(output, e.refused());
    throw;
  }
}

// A task's work; a thread refused in it (an adapter's, a library's: std::thread's EAGAIN) is
// told on the channel before the task ends without its result.
template <typename Body>
auto telling_refused_threads(generic_output& output, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (const auto refused = refused_thread_text(e); !refused.empty()) {
      try {
        output.report_no_thread(refused);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

std::tm time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

std::string default_log_name(const std::tm& time) {
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%y-%m-%d_%H-%M-%S", &time);
  return std::string(stamp) + "_" + program::name() + ".log";
}

bool update_task(const fw_update_arguments& arguments) {
  auto watchdog = watch_parent(arguments.input, arguments.output);
  auto output = output_factory::create_output(arguments.output);
  return guarded([&] { return telling_refused_threads(*output, [&] {
    const std::string log = !arguments.log.empty() ? arguments.log : default_log_name(time_now());
    if (!arguments.firmware.empty()) filesystem_security::verify_path(arguments.firmware);
    keep_power_on power;
    result_code code = 1;
    {
      adapter updater;
      generic_output* channel = output.get();
      code = updater.run_fw_update(arguments.target, arguments.firmware, log,
                                   [channel](int progress) { channel->report_progress(progress); });
      output->report_result(code);
    }
    return code == 0;
  }); });
}

bool version_task(const version_arguments& arguments) {
  auto watchdog = watch_parent(arguments.input, arguments.output);
  auto output = output_factory::create_output(arguments.output);
  return guarded([&] { return telling_refused_threads(*output, [&] {
    if (arguments.target.empty()) {
      output->report_version(program::version());
      return true;
    }
    std::string version;
    result_code code = 1;
    {
      adapter updater;
      code = updater.read_fw_version(arguments.target, arguments.log, version);
      if (code != 0) output->report_result(code);
    }
    if (code != 0) return false;
    output->report_version(version);
    return true;
  }); });
}

int main_utf8(const std::vector<std::string>& arguments) {
  try {
    return guarded([&] {
      const input_parser parser(arguments);
      bool done = false;
      if (parser.is_update()) {
        done = update_task(parser.get_fw_update_arguments());
      } else if (parser.is_version()) {
        done = version_task(parser.get_version_arguments());
      } else {
        throw updater_exception("missing task selector");
      }
      return done ? 0 : 1;
    });
  } catch (const updater_exception&) {
    return 1;
  }
}

}  // namespace hvx
