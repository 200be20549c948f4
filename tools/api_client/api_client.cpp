// See api_client.h.
#include "tools/api_client/api_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/ipc/message_framer.h"
#include "common/ipc/transport/api_socket.h"
#include "common/util/json_scan.h"
#include "common/util/paths.h"
#include "platform/peer_identity/peer_identity.h"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::tools {
namespace {

// A socket file that refuses is tried again this long: the agent makes its socket file a moment
// before it listens on it, so that a client started as the file appears finds no one yet.
constexpr std::chrono::milliseconds refused_grace{250};
constexpr std::chrono::milliseconds connect_retry{25};

// What the client found at the socket's path, after "cannot connect to PATH".
constexpr char no_socket_there[] = ": no socket there";
constexpr char not_a_socket[] = ": it is no socket";
constexpr char nobody_listens[] = ": nobody listens on it (an agent that ended leaves its socket)";

using clock = std::chrono::steady_clock;

// A connection to the socket at the path, or -1 with the reason in *why (": no socket there", ...),
// at once for a path that holds no socket and within the grace for one that refuses.
int connect_to(const std::string& path, clock::time_point deadline, std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = ": the path is too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  deadline = std::min(deadline, clock::now() + refused_grace);
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      *why = errno == ENOENT || errno == ENOTDIR ? no_socket_there : std::string(": ") + std::strerror(errno);
      return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
      *why = not_a_socket;
      return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = std::string(": ") + std::strerror(errno);
      return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
      *why = std::string(": ") + std::strerror(error);
      return -1;
    }
    if (clock::now() + connect_retry >= deadline) {
      *why = nobody_listens;
      return -1;
    }
    std::this_thread::sleep_for(connect_retry);
  }
}

bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Writes one reply; false when standard output has gone.
bool print_reply(const std::string& reply, bool compact) {
  if (compact) {
    nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    std::string line = parsed.is_discarded() ? reply : parsed.dump();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(stdout, "%s\n", line.c_str());
  } else {
    std::fwrite(reply.data(), 1, reply.size(), stdout);
  }
  return std::fflush(stdout) == 0;
}

}  // namespace

const char* const api_client_usage =
    "usage: cadro-api-client [options] VERB PATH [PAYLOAD]\n"
    "       cadro-api-client [options] --json MESSAGE\n"
    "       cadro-api-client [options] --listen\n"
    "Sends one message to the agent's API socket and prints every message that\n"
    "comes back (the agent's greeting first) as it arrives.\n"
    "  VERB        GET, SET, BROADCAST, REMOVE, SUBSCRIBE, UNSUBSCRIBE or OPTIONS\n"
    "  PATH        the route path, such as /devices\n"
    "  PAYLOAD     the payload as JSON, with its \"@type\"\n"
    "  --json      send the message text (JSON objects) as it is\n"
    "  --listen    send nothing, only print\n"
    "  --socket P  the socket (default: tessle15 in the user data folder)\n"
    "  --count N   exit after N messages\n"
    "  --timeout S exit after S seconds (default 10)\n"
    "  --compact   print each message on one line\n"
    "The socket is found as the agent makes it: CADRO_ROOT=T takes it to the agent\n"
    "run under T (the demo's is build/demo-root).\n"
    "Exit status: 0 done, 1 usage, 2 no connection, 3 time-out before the count,\n"
    "4 connection closed by the agent (before the count, or at all without one),\n"
    "5 output closed, 6 done, but a message of the agent other than a broadcast\n"
    "carried a result other than SUCCESS (a failed request, such as NO_SUCH_PATH).\n"
    "The agent serves one client at a time: a new client closes the connection of\n"
    "the one before.\n"
    "Unless the feature flag \"frontend_validation_enabled\" is off, the agent admits\n"
    "only a program that the suite's program table (programs.json in the shared data\n"
    "folder: /var/lib/cadro, or T/local/cadro under CADRO_ROOT=T) names as\n"
    "\"com.harvenix.cadro.helper.Renderer\", the table and the program being root's\n"
    "(under CADRO_ROOT also yours) and writable by no one else; any other it closes\n"
    "before its greeting (status 4 after 0 messages). The demo's table names the\n"
    "built client. On an installed suite, root installs a copy of the client that\n"
    "loads nothing from the build (scripts/install-api-client.sh: the copy in\n"
    "/usr/local/bin, its libraries in /usr/local/lib/cadro-api-client, root's) and\n"
    "adds it to /var/lib/cadro/programs.json, as the README shows; each\n"
    "installation of the suite writes the table anew, so the entry is added again\n"
    "after an update.\n";

std::string agent_refused_text() {
  return "; it sent no greeting, so it refused this client: unless its feature flag "
         "\"frontend_validation_enabled\" is off, it admits only a program that the program table " +
         hvx::platform::peer_identity::program_table_file().string() + " names as \"" + hvx::util::paths::ui_renderer_bundle_id() +
         "\", the table and the program being root's and writable by no one else (its log then says "
         "\"[Socket security] client signature invalid\"; --help tells how to let the client in)";
}

std::string default_socket_path() {
  return hvx::ipc::api_socket_path().string();
}

std::optional<std::vector<std::string>> json_objects(const std::string& text) {
  auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::vector<std::string> objects;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && blank(text[at])) ++at;
    if (at == text.size()) break;
    if (text[at] != '{') return std::nullopt;
    // The object ends at the brace that closes its first; strings are skipped.
    std::size_t const start = at;
    int depth = 0;
    hvx::util::json_string_scan strings;
    for (; at < text.size(); ++at) {
      char const c = text[at];
      if (!strings.outside(c)) continue;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        ++at;
        break;
      }
    }
    if (depth != 0) return std::nullopt;
    std::string object = text.substr(start, at - start);
    nlohmann::json parsed = nlohmann::json::parse(object, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    objects.push_back(std::move(object));
  }
  if (objects.empty()) return std::nullopt;
  return objects;
}

std::optional<std::string> failed_result(const std::string& message) {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object() || parsed.value("verb", nlohmann::json()) == "BROADCAST") return std::nullopt;
  auto const result = parsed.find("result");
  if (result == parsed.end() || !result->is_object()) return std::nullopt;
  auto const code = result->find("code");
  if (code == result->end()) return std::string("INVALID");
  if (*code == "SUCCESS" || *code == static_cast<int>(hvx::protocol::Result::SUCCESS)) return std::nullopt;
  return code->is_string() ? code->get<std::string>() : code->dump();
}

std::optional<std::string> build_message(const std::string& verb, const std::string& path, const std::string& payload,
                                         std::string* error) {
  std::string upper = verb;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  hvx::protocol::Message::Verb known = hvx::protocol::Message::INVALID;
  if (!hvx::protocol::Message::Verb_Parse(upper, &known) || known == hvx::protocol::Message::INVALID) {
    *error = "unknown verb " + verb;
    return std::nullopt;
  }
  if (path.empty()) {
    *error = "empty path";
    return std::nullopt;
  }
  nlohmann::json message = {{"verb", upper}, {"path", path}};
  if (!payload.empty()) {
    nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      *error = "the payload is not a JSON object";
      return std::nullopt;
    }
    message["payload"] = std::move(parsed);
  }
  // The payload was parsed, so only the path can be text that JSON cannot hold.
  try {
    return message.dump() + "\n\n";
  } catch (const nlohmann::json::exception&) {
    *error = "the path is not UTF-8 text";
    return std::nullopt;
  }
}

std::optional<api_client_options> parse_api_client_arguments(const std::vector<std::string>& arguments,
                                                             std::string* error) {
  api_client_options options;
  options.socket_path = default_socket_path();
  std::vector<std::string> positional;
  std::optional<std::string> json;
  bool listen = false;
  auto value_of = [&](size_t& i) -> std::optional<std::string> {
    if (i + 1 >= arguments.size()) {
      *error = arguments[i] + " needs a value";
      return std::nullopt;
    }
    return arguments[++i];
  };
  try {
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument == "--help" || argument == "-h") {
        error->clear();
        return std::nullopt;
      } else if (argument == "--socket") {
        auto v = value_of(i);
        if (!v) return std::nullopt;
        options.socket_path = *v;
        options.socket_given = true;
      } else if (argument == "--count") {
        auto v = value_of(i);
        if (!v) return std::nullopt;
        options.count = std::stol(*v);
      } else if (argument == "--timeout") {
        auto v = value_of(i);
        if (!v) return std::nullopt;
        options.timeout_seconds = std::stod(*v);
      } else if (argument == "--json") {
        json = value_of(i);
        if (!json) return std::nullopt;
      } else if (argument == "--listen") {
        listen = true;
      } else if (argument == "--compact") {
        options.compact = true;
      } else if (argument.rfind("--", 0) == 0) {
        *error = "unknown option " + argument;
        return std::nullopt;
      } else {
        positional.push_back(argument);
      }
    }
  } catch (const std::exception&) {
    *error = "a number was expected";
    return std::nullopt;
  }
  if (options.count < 0 || options.timeout_seconds <= 0) {
    *error = "the count and the time-out must be positive";
    return std::nullopt;
  }
  int forms = (json ? 1 : 0) + (listen ? 1 : 0) + (positional.empty() ? 0 : 1);
  if (forms != 1 || positional.size() > 3 || (!positional.empty() && positional.size() < 2)) {
    *error = "give VERB PATH [PAYLOAD], --json MESSAGE or --listen";
    return std::nullopt;
  }
  if (json) {
    // The agent would answer text it cannot read with nothing this client waits for. The text
    // may hold several messages, each a JSON object, with white space around and between them
    // as a payload may have it; each is sent as it is written, ended as the agent ends one.
    auto const objects = json_objects(*json);
    if (!objects) {
      *error = "the message is not a JSON object (or several, one after the other)";
      return std::nullopt;
    }
    std::vector<std::string> ended;
    for (const std::string& object : *objects) {
      ended.push_back(object + "\n\n");
      options.message += ended.back();
    }
    // The agent cuts its input at "}\n\n" and "}{" outside strings, wherever they stand.
    hvx::ipc::message_framer cut;
    const auto messages = cut.feed(options.message);
    if (messages.overflow || cut.buffered() != 0 || messages.messages != ended) {
      *error = "a message holds \"}\\n\\n\" or \"}{\" between its members, where the agent would cut it";
      return std::nullopt;
    }
  } else if (!positional.empty()) {
    auto message = build_message(positional[0], positional[1], positional.size() > 2 ? positional[2] : "", error);
    if (!message) return std::nullopt;
    options.message = *message;
  }
  return options;
}

int run_api_client(const api_client_options& options) {
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                     std::chrono::duration<double>(options.timeout_seconds));
  std::string why;
  int fd = connect_to(options.socket_path, deadline, &why);
  if (fd < 0) {
    // The socket was looked for where CADRO_ROOT puts it: the root may be the wrong one.
    if (!options.socket_given && why != not_a_socket) {
      const char* root = std::getenv("CADRO_ROOT");
      why += root && *root ? std::string("; is an agent running under CADRO_ROOT=") + root + "?"
                           : std::string("; CADRO_ROOT is not set: set it to the root of the agent to reach "
                                         "(the demo's is build/demo-root) or give --socket");
    }
    std::fprintf(stderr, "cadro-api-client: cannot connect to %s%s\n", options.socket_path.c_str(), why.c_str());
    return exit_no_connection;
  }
  if (!options.message.empty() && !send_all(fd, options.message)) {
    // Nothing has come yet: the agent closes a client it refuses before its greeting.
    std::fprintf(stderr, "cadro-api-client: the agent closed the connection after 0 messages%s\n",
                 agent_refused_text().c_str());
    ::close(fd);
    return exit_closed;
  }
  hvx::ipc::message_framer stream;
  long printed = 0;
  std::optional<std::string> failed;  // the first failure a message of the agent carried
  std::vector<char> buffer(65536);
  int status = options.count > 0 ? exit_timeout : exit_ok;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (stream.buffered() > 0) std::fprintf(stderr, "cadro-api-client: the last message was cut off\n");
      // Without a count too: the agent serves one client at a time, and a newer one ends this one.
      status = exit_closed;
      break;
    }
    bool done = false;
    hvx::ipc::message_framer::result cut = stream.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (cut.overflow) std::fprintf(stderr, "cadro-api-client: a message passed the size limit and was dropped\n");
    for (const std::string& reply : cut.messages) {
      if (!print_reply(reply, options.compact)) {
        ::close(fd);
        return exit_output_closed;
      }
      ++printed;
      if (!failed) failed = failed_result(reply);
      if (options.count > 0 && printed >= options.count) {
        done = true;
        break;
      }
    }
    if (done) {
      status = exit_ok;
      break;
    }
  }
  ::close(fd);
  if (failed) std::fprintf(stderr, "cadro-api-client: the agent answered with %s\n", failed->c_str());
  if (failed && status == exit_ok) status = exit_failed_result;
  if (status == exit_timeout) std::fprintf(stderr, "cadro-api-client: time-out after %ld of %ld messages\n", printed, options.count);
  if (status == exit_closed) {
    // The agent greets every client it admits, first: one closed before that was refused.
    std::string const why = printed == 0 ? agent_refused_text()
                            : options.count > 0
                                ? std::string()
                                : std::string(" (another client may have connected: the agent serves one at a time)");
    std::fprintf(stderr, "cadro-api-client: the agent closed the connection after %ld message%s%s\n", printed,
                 printed == 1 ? "" : "s", why.c_str());
  }
  return status;
}

}  // namespace hvx::tools
