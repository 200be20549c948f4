// A small host of the Drosk HID library, built against its installed header and library only:
// it reads commands on standard input and prints every callback of the controller, one line
// each, for scripted checks against an emulated dock.
//
//   connect | send <hex> | send_size <n> | send_text <text> | attributes | version | destroy | quit
// prints
//   connect <code> | sent <id> | result <id> <code> | receive <hex> | log <tag> <text> |
//   changed <key> | attribute <key> <value or -> | version <text> | destroyed <ms>
#include <drosk/hid_controller.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    try {
      out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    } catch (...) {
      return std::nullopt;
    }
  }
  return out;
}

std::unique_ptr<hvx::drosk::hid_controller> make_controller() {
  hvx::drosk::hid_controller_callbacks callbacks;
  callbacks.on_connect = [](result_code code) { say("connect " + std::to_string(static_cast<int>(code))); };
  callbacks.on_send_result = [](std::uint32_t id, result_code code) {
    say("result " + std::to_string(id) + " " + std::to_string(static_cast<int>(code)));
  };
  callbacks.on_receive = [](const std::vector<std::uint8_t>& message) { say("receive " + hex(message)); };
  callbacks.logger = [](hvx::drosk::log_level level, const std::string& text) {
    say("log " + std::string(hvx::drosk::log_level_tags[static_cast<int>(level)]) + " " + text);
  };
  callbacks.on_attribute_changed = [](hvx::drosk::attribute_key key) { say("changed " + std::to_string(static_cast<int>(key))); };
  return std::make_unique<hvx::drosk::hid_controller>(callbacks);
}

}  // namespace

int main() {
  auto controller = make_controller();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    if (command == "version") {
      say("version " + hvx::drosk::hid_controller::get_library_version());
    } else if (!controller) {
      say("error no controller");
    } else if (command == "connect") {
      controller->connect();
    } else if (command == "send" || command == "send_size" || command == "send_text") {
      std::vector<std::uint8_t> payload;
      std::string argument;
      std::getline(in >> std::ws, argument);
      if (command == "send") {
        auto bytes = unhex(argument);
        if (!bytes) {
          say("error bad hex");
          continue;
        }
        payload = *bytes;
      } else if (command == "send_size") {
        std::size_t n = std::strtoul(argument.c_str(), nullptr, 10);
        for (std::size_t i = 0; i < n; ++i) payload.push_back(static_cast<std::uint8_t>('a' + i % 26));
      } else {
        payload.assign(argument.begin(), argument.end());
      }
      std::uint32_t id = controller->send_command(payload);
      say("sent " + std::to_string(id));
    } else if (command == "attributes") {
      for (int key = 0; key <= 4; ++key) {
        auto value = controller->get_attribute(static_cast<hvx::drosk::attribute_key>(key));
        say("attribute " + std::to_string(key) + " " + (value ? *value : std::string("-")));
      }
    } else if (command == "destroy") {
      auto start = std::chrono::steady_clock::now();
      controller.reset();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      say("destroyed " + std::to_string(ms));
    } else {
      say("error unknown command " + command);
    }
  }
  controller.reset();
  return 0;
}
