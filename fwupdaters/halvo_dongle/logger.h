// The Halvo dongle updater's logging: an error stream, an information stream and a quiet switch,
// over the process's standard streams, and the device layer's log sent to them.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <streambuf>

namespace hvx {

class logger {
 public:
  virtual ~logger() = default;
  virtual std::ostream& error() = 0;
  virtual std::ostream& info() = 0;
  virtual void set_quiet(bool quiet) = 0;
  virtual bool quiet() const = 0;
};

// Errors to standard error (nowhere while quiet), information to standard output.
class stdstreams_logger final : public logger {
 public:
  struct null_sink : std::ostream {
    struct devnull : std::streambuf {
      int overflow(int c) override { return traits_type::not_eof(c); }
      std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    null_sink() : std::ostream(&buffer) {}
    devnull buffer;
  };

  std::ostream& error() override;
  std::ostream& info() override;
  void set_quiet(bool quiet) override { m_quiet.store(quiet ? 1 : 0); }
  bool quiet() const override { return m_quiet.load() != 0; }

 private:
  std::atomic<int> m_quiet{0};
  null_sink m_null;
};

}  // namespace hvx

namespace hardware_device {

// While it lives, the device layer's lines go to `target`: errors and warnings to its error
// stream, the rest to its information stream, each after its seven-character tag.
class logger_redirector_installer {
 public:
  explicit logger_redirector_installer(hvx::logger& target);
  ~logger_redirector_installer();
  logger_redirector_installer(const logger_redirector_installer&) = delete;
  logger_redirector_installer& operator=(const logger_redirector_installer&) = delete;
};

}  // namespace hardware_device
