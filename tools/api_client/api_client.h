// The command-line client of the agent's API socket: its options and the
// message it sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hvx::tools {

struct api_client_options {
  std::string socket_path;   // default: the agent's socket in the user data folder
  bool socket_given = false; // --socket named it, so CADRO_ROOT had no say
  std::string message;       // the text to send, separator included; empty: send nothing
  long count = 0;            // stop after this many messages; 0: until the time-out
  double timeout_seconds = 10;
  bool compact = false;      // one message a line
};

// Exit statuses of the tool.
inline constexpr int exit_ok = 0;
inline constexpr int exit_usage = 1;
inline constexpr int exit_no_connection = 2;
inline constexpr int exit_timeout = 3;
inline constexpr int exit_closed = 4;
inline constexpr int exit_output_closed = 5;
inline constexpr int exit_failed_result = 6;

extern const char* const api_client_usage;

// The agent's socket "tessle15" in the user data folder.
std::string default_socket_path();

// What the client says after "the agent closed the connection after 0
// messages": the agent greets every client it admits, so one closed before
// the greeting was refused, and why it may have been.
std::string agent_refused_text();

// Options from the command line; nothing, with the reason in *error, when they are wrong.
std::optional<api_client_options> parse_api_client_arguments(const std::vector<std::string>& arguments,
                                                             std::string* error);

// The message of a verb, a path and an optional JSON payload, as the agent
// reads it: one compact JSON object followed by "\n\n".
std::optional<std::string> build_message(const std::string& verb, const std::string& path, const std::string& payload,
                                         std::string* error);

// The JSON objects of a --json text, white space around and between them dropped; nothing
// when the text holds anything else.
std::optional<std::vector<std::string>> json_objects(const std::string& text);

// The code of a message's result when the message is no broadcast and its result is other than
// SUCCESS ("INVALID" for a result without a code); nothing otherwise.
std::optional<std::string> failed_result(const std::string& message);

// Connects, sends, prints every reply as it comes and returns the exit status.
int run_api_client(const api_client_options& options);

}  // namespace hvx::tools
