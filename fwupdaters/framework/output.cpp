// See output.h.
#include "fwupdaters/framework/output.h"

#include <cstdio>

#include "common/util/strings.h"

namespace hvx {

// ---- console ----

void console_output::print(const std::string& text) const {
  std::lock_guard lock(m_mutex);
  std::fputs("> ", stdout);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void console_output::report_progress(int progress) {
  if (progress == -2 || progress == -3) {
    print("waiting for the device rebooting");
  } else if (progress == -1) {
    print("rebooting device");
  } else {
    print(std::to_string(progress) + "%");
  }
}

void console_output::report_result(result_code code) {
  if (code == 0) {
    print("finished: success!");
  } else if (code == 1) {
    print("finished: error!");
  }
}

void console_output::report_version(const std::string& version) { print(version); }

// ---- pipe ----

ipc_output::ipc_output(std::unique_ptr<ipc_write_pipe> pipe) : m_pipe(std::move(pipe)) {
  // Taken before the capture diverts descriptors 1 and 2, so that the channel never writes
  // into its own capture.
  m_pipe->move_off_standard_streams();
  try {
    m_redirection = std::make_unique<log_redirection>([this](const std::string& line) { report_stdout(line); },
                                                      [this](const std::string& line) { report_stderr(line); });
  } catch (const no_thread_exception& e) {
    try {
      report_no_thread(e.refused());
    } catch (...) {
    }
    throw;
  }
}

ipc_output::~ipc_output() {
  // The reader threads pass on their last lines through this channel before it closes.
  m_redirection.reset();
  try {
    m_pipe->close();
  } catch (...) {
  }
}

void ipc_output::send(const std::string& line) {
  std::lock_guard lock(m_mutex);
  m_pipe->write(line);
}

void ipc_output::report_progress(int progress) {
  send("{ \"progress\": " + std::to_string(progress) + " }\n");
}

void ipc_output::report_result(result_code code) { send("{ \"result\": " + std::to_string(code) + " }\n"); }

void ipc_output::report_version(const std::string& version) {
  send("{ \"version\": \"" + escape_json(version) + "\" }\n");
}

void ipc_output::report_no_thread(const std::string& refused) {
  send("{ \"no_thread\": \"" + escape_json(refused) + "\" }\n");
}

void ipc_output::report_stdout(const std::string& line) { send("{ \"stdout\": \"" + escape_json(line) + "\" }\n"); }

void ipc_output::report_stderr(const std::string& line) { send("{ \"stderr\": \"" + escape_json(line) + "\" }\n"); }

std::string ipc_output::escape_json(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = util::utf8_sequence_length(std::string_view(text).substr(i), code_point);
    if (length > 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// ---- factory ----

std::unique_ptr<generic_output> output_factory::create_output(const std::string& output) {
  if (output == "off") return std::make_unique<null_output>();
  if (output.empty() || output == "std") return std::make_unique<console_output>();
  return std::make_unique<ipc_output>(std::make_unique<ipc_write_pipe>(output));
}

void output_factory::report_no_thread_before_channel(const std::string& output, const std::string& refused) {
  if (output == "off" || output.empty() || output == "std") return;
  try {
    // The task ends after it: the pipe closes with this one.
    ipc_write_pipe pipe(output);
    pipe.write("{ \"no_thread\": \"" + ipc_output::escape_json(refused) + "\" }\n");
  } catch (...) {
  }
}

}  // namespace hvx
