// The framework every firmware updater program is built on: the outcome and argument records
// of a task, the adapter interface each program implements, the framework's exception type and
// the program's identity. A program supplies its `hvx::adapter::implementation`, its name and
// its version (see updater_program.h); the framework does the rest.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace hvx {

// 0 success, 1 error; any other code of a program's adapter is reported unchanged.
using result_code = int;

struct fw_update_arguments {
  std::string target;
  std::string firmware;
  std::string output;
  std::string input;
  std::string log;
};

struct version_arguments {
  std::string target;
  std::string output;
  std::string input;
  std::string log;
};

class unified_interface {
 public:
  virtual ~unified_interface() = default;
  virtual result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) = 0;
  virtual result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                                    std::function<void(int)> progress) = 0;
};

// The facade each task makes. Its members are defined by the program: over its own
// `implementation` with CADRO_FWU_ADAPTER_FACADE(), or directly.
class adapter : public unified_interface {
 public:
  class implementation;

  adapter();
  ~adapter() override;
  adapter(const adapter&) = delete;
  adapter& operator=(const adapter&) = delete;

  result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) override;
  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                            std::function<void(int)> progress) override;

 private:
  std::unique_ptr<implementation> m_impl;
};

// The framework's only exception: its constructor prints "> error: " and the message on
// standard output and flushes it, so the text reaches the parent while its channel is open.
class updater_exception : public std::runtime_error {
 public:
  explicit updater_exception(const std::string& message);
};

// A thread that the system refused (a task limit reached) all the while it was waited for. Its
// text, "no thread for " and `refused()`, is printed as every updater_exception's; `refused()`
// names the thread and the system's reason, as the parent is told it ({ "no_thread": ... }).
class no_thread_exception : public updater_exception {
 public:
  explicit no_thread_exception(const std::string& refused);
  const std::string& refused() const { return m_refused; }

 private:
  std::string m_refused;
};

// Starts one of the framework's threads. While the system refuses it, it is tried again every
// 250 ms for the updaters' start wait (10 s on the updaters' clock). Empty once it runs; refused
// all that time, `what` ("the watch of the parent's pipe") and the system's reason, for the
// no_thread_exception that the caller throws once it has undone what waited for the thread.
std::string start_framework_thread(std::thread& thread, const std::function<void()>& body, const std::string& what);

// The text of a refused thread that no framework thread names (an adapter's, a library's): a
// std::system_error of EAGAIN, as std::thread throws it; empty for any other exception.
std::string refused_thread_text(const std::exception& e);

// Supplied by the program (CADRO_FWU_PROGRAM_IDENTITY): its name, which forms the default
// log file name, and the version it reports without a target.
namespace program {
const char* name();
const char* version();
}  // namespace program

}  // namespace hvx
