// A scripted stand-in for a firmware updater program, for tests: it takes the updater
// programs' command line, appends the command line it got to "<program>.calls" (one JSON
// array per run) and plays "<program>.script.json" on its output descriptor.
//
// The script: {"<target>" or "*": {"steps": [...], "exit": n}}. A step writes
// {"line": <JSON value>} as one line, {"raw": "text"} as it is, or waits
// {"wait_for": "<path>"} until the file exists (or its parent has gone: it ends then, as the
// real programs do, and leaves no process behind a test that ended).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the parent's end of the input pipe is closed.
bool parent_gone(int in) {
  if (in < 0) return false;
  pollfd p{in, 0, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int out = -1;
  int in = -1;
  std::string target;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-o") out = std::atoi(arguments[i + 1].c_str());
    if (arguments[i] == "-i") in = std::atoi(arguments[i + 1].c_str());
    if (arguments[i] == "-t") target = arguments[i + 1];
  }
  {
    std::ofstream calls(self.string() + ".calls", std::ios::app);
    calls << nlohmann::json(arguments).dump() << "\n";
  }
  if (out < 0) return 2;
  const auto script = nlohmann::json::parse(read_file(self.string() + ".script.json"), nullptr, false);
  if (!script.is_object()) return 3;
  const auto& entry = script.contains(target) ? script[target] : script.value("*", nlohmann::json::object());
  for (const auto& step : entry.value("steps", nlohmann::json::array())) {
    if (step.contains("line")) {
      if (!write_all(out, step["line"].dump() + "\n")) return 4;
    } else if (step.contains("raw")) {
      if (!write_all(out, step["raw"].get<std::string>())) return 4;
    } else if (step.contains("wait_for")) {
      const std::filesystem::path flag = step["wait_for"].get<std::string>();
      while (!std::filesystem::exists(flag)) {
        if (parent_gone(in)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  return entry.value("exit", 0);
}
