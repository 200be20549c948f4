// The output channels of an updater: JSON lines on the parent's pipe (with the capture of
// standard output and error), human-readable lines on the console, or nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/log_redirection.h"
#include "fwupdaters/framework/updater.h"

namespace hvx {

class generic_output {
 public:
  virtual ~generic_output() = default;
  virtual void report_progress(int progress) = 0;
  virtual void report_result(result_code code) = 0;
  virtual void report_version(const std::string& version) = 0;
  // A thread refused all the while it was waited for, named with the system's reason: the task
  // ends without its result.
  virtual void report_no_thread(const std::string& refused) = 0;
};

class console_output : public generic_output {
 public:
  void report_progress(int progress) override;
  void report_result(result_code code) override;
  void report_version(const std::string& version) override;
  // The exception's "> error: " line has said it.
  void report_no_thread(const std::string&) override {}
  // "> ", the text and a line end on standard output, flushed.
  void print(const std::string& text) const;

 private:
  mutable std::mutex m_mutex;
};

class null_output : public generic_output {
 public:
  void report_progress(int) override {}
  void report_result(result_code) override {}
  void report_version(const std::string&) override {}
  void report_no_thread(const std::string&) override {}
};

// One JSON object per line on the parent's pipe, each line in one write under one mutex.
// While it exists, every line the process writes to standard output or error reaches the
// parent as a "stdout" or "stderr" message.
class ipc_output : public generic_output {
 public:
  // A capture whose reader gets no thread is told on the pipe ({ "no_thread": ... }) before
  // the no_thread_exception leaves the constructor.
  explicit ipc_output(std::unique_ptr<ipc_write_pipe> pipe);
  ~ipc_output() override;

  void report_progress(int progress) override;
  void report_result(result_code code) override;
  void report_version(const std::string& version) override;
  void report_no_thread(const std::string& refused) override;
  void report_stdout(const std::string& line);
  void report_stderr(const std::string& line);

  // The text as the body of a JSON string: the control bytes and the two JSON specials
  // escaped, valid UTF-8 unchanged, every byte that is not part of a valid UTF-8 sequence
  // replaced by U+FFFD (one per byte), so that no line is lost to a strict reader.
  static std::string escape_json(const std::string& text);

 private:
  void send(const std::string& line);

  std::mutex m_mutex;
  std::unique_ptr<ipc_write_pipe> m_pipe;
  std::unique_ptr<log_redirection> m_redirection;
};

class output_factory {
 public:
  // "off": nothing; "" or "std": the console; anything else: a descriptor number (else
  // "wrong file descriptor <text>") for the pipe channel.
  static std::unique_ptr<generic_output> create_output(const std::string& output);
  // For a refusal before the channel exists (the watchdog's thread): the "no_thread" message
  // written straight on the pipe that `output` names; nothing for the console or "off".
  static void report_no_thread_before_channel(const std::string& output, const std::string& refused);
};

}  // namespace hvx
