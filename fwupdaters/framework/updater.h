// The framework every firmware updater program is built on: the outcome and argument records
// of a task, the adapter interface each program implements, the framework's exception type and
// the program's identity. A program supplies its `hvx::adapter::implementation`, its name and
// its version (see updater_program.h); the framework does the rest.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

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

// Supplied by the program (CADRO_FWU_PROGRAM_IDENTITY): its name, which forms the default
// log file name, and the version it reports without a target.
namespace program {
const char* name();
const char* version();
}  // namespace program

}  // namespace hvx
