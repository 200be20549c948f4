// The standard-streams logger and the device layer's redirection to it.
#include "fwupdaters/halvo_dongle/logger.h"

#include <iostream>
#include <string>

#include "hardware_device/log_manager.hpp"

namespace hvx {

std::ostream& stdstreams_logger::error() { return quiet() ? static_cast<std::ostream&>(m_null) : std::cerr; }
std::ostream& stdstreams_logger::info() { return std::cout; }

}  // namespace hvx

namespace hardware_device {
namespace {

class RedirectingLogger final : public ILogger {
 public:
  explicit RedirectingLogger(hvx::logger& target) : m_target(target) {}
  void error(const std::string& line) override { write(m_target.error(), "Error  ", line); }
  void warning(const std::string& line) override { write(m_target.error(), "Warning", line); }
  void info(const std::string& line) override { write(m_target.info(), "Info   ", line); }
  void debug(const std::string& line) override { write(m_target.info(), "Debug  ", line); }

 private:
  // The layer's lines may carry their own line end; one is written either way.
  static void write(std::ostream& out, const char* tag, const std::string& line) {
    const bool ended = !line.empty() && line.back() == '\n';
    out << tag << ' ' << (ended ? line.substr(0, line.size() - 1) : line) << '\n';
    out.flush();
  }
  hvx::logger& m_target;
};

}  // namespace

logger_redirector_installer::logger_redirector_installer(hvx::logger& target) {
  LogManager::registerLogger(std::make_unique<RedirectingLogger>(target), false);
}

logger_redirector_installer::~logger_redirector_installer() { LogManager::unregisterLogger(); }

}  // namespace hardware_device
