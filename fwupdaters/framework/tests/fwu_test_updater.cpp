// FwuTestUpdater: the updater framework with a scripted adapter, for the framework's tests.
// The target is the script, steps separated by ";":
//   print:T            printf of T and a line feed (not flushed)
//   hexout:H / hexerr:H  the bytes of hex text H through stdio to standard output / error
//   write1:H / write2:H  the bytes of H with write(2) to descriptor 1 / 2
//   progress:N         one progress report
//   threads:T:N        T threads, each reporting N progress values
//   progresses:N       N progress reports in a row (the benchmark's)
//   prints:N           N printf lines "line <i>" in a row (the benchmark's)
//   loggers:T          T threads writing numbered lines to the log file (and standard output)
//                      until the process ends; the watchdog's flush hook flushes the file
//   pause:MS           sleeps on the updaters' clock
//   await:PATH         waits (at most a minute) until the file exists
//   args               prints "firmware=<path>" and "log=<path>"
//   version:H          the version a version query answers (hex text)
//   code:N             the code the task returns (0 without it)
//   throw:T / fail:T   throws std::runtime_error / hvx::updater_exception with T
// FWU_TEST_EARLY_PRINT in the environment is printed (not flushed) before main runs.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/updater_program.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// The log file of the logging threads, fully buffered so that only a flush empties it.
class log_file {
 public:
  void open(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) return;
    m_file = std::fopen(path.c_str(), "a");
    if (m_file != nullptr) ::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
  }
  void write_line(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) std::fprintf(m_file, "%s\n", line.c_str());
  }
  // The last words before the process ends: what is buffered is written, and no line after it,
  // so that the file ends with a whole line while the other threads go on until the end.
  void finish() {
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) std::fflush(m_file);
    m_file = nullptr;
  }

 private:
  std::mutex m_mutex;
  FILE* m_file = nullptr;
};

const bool early_print = [] {
  if (const char* text = std::getenv("FWU_TEST_EARLY_PRINT")) std::printf("%s\n", text);
  return true;
}();

log_file& the_log() {
  static auto* file = new log_file;  // never destroyed: the logging threads outlive main
  return *file;
}

struct script_result {
  hvx::result_code code = 0;
  std::string version = "scripted";
};

script_result run_script(const std::string& script, const std::string& firmware, const std::string& log,
                         const std::function<void(int)>& progress) {
  script_result result;
  for (const auto& step : split(script, ';')) {
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (verb == "print") {
      std::printf("%s\n", value.c_str());
    } else if (verb == "hexout" || verb == "hexerr") {
      const std::string bytes = from_hex(value);
      std::fwrite(bytes.data(), 1, bytes.size(), verb == "hexout" ? stdout : stderr);
    } else if (verb == "write1" || verb == "write2") {
      const std::string bytes = from_hex(value);
      [[maybe_unused]] auto written = ::write(verb == "write1" ? 1 : 2, bytes.data(), bytes.size());
    } else if (verb == "progress") {
      if (progress) progress(std::stoi(value));
    } else if (verb == "threads") {
      const auto parts = split(value, ':');
      std::vector<std::thread> threads;
      for (int t = 0; t < std::stoi(parts.at(0)); ++t) {
        threads.emplace_back([&, count = std::stoi(parts.at(1))] {
          for (int i = 0; i < count; ++i) progress(i % 101);
        });
      }
      for (auto& thread : threads) thread.join();
    } else if (verb == "progresses") {
      for (int i = 0, n = std::stoi(value); i < n; ++i) progress(i % 101);
    } else if (verb == "prints") {
      for (int i = 0, n = std::stoi(value); i < n; ++i) std::printf("line %d\n", i);
    } else if (verb == "loggers") {
      the_log().open(log);
      hvx::set_watchdog_flush_hook([] { the_log().finish(); });
      for (int t = 0; t < std::stoi(value); ++t) {
        std::thread([t] {
          for (long i = 0;; ++i) {
            the_log().write_line("thread " + std::to_string(t) + " line " + std::to_string(i));
            if (i % 64 == 0) std::printf("thread %d line %ld\n", t, i);
          }
        }).detach();
      }
    } else if (verb == "pause") {
      hvx::fwu::clock::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    } else if (verb == "await") {
      for (int i = 0; i < 6000 && ::access(value.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "args") {
      std::printf("firmware=%s\nlog=%s\n", firmware.c_str(), log.c_str());
    } else if (verb == "version") {
      result.version = from_hex(value);
    } else if (verb == "code") {
      result.code = std::stoi(value);
    } else if (verb == "throw") {
      throw std::runtime_error(value);
    } else if (verb == "fail") {
      throw hvx::updater_exception(value);
    }
  }
  return result;
}

}  // namespace

class hvx::adapter::implementation {
 public:
  hvx::result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    auto result = run_script(target, "", log, nullptr);
    version = result.version;
    return result.code;
  }
  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                                 std::function<void(int)> progress) {
    return run_script(target, firmware, log, progress).code;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("FwuTestUpdater", "9.8.7")
