// A stand-in for the suite's installer program: appends one JSON line to
// "$CADRO_ROOT/installer-runs.jsonl" with its arguments (after the program)
// and its running image, then exits with status 0.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* root = std::getenv("CADRO_ROOT");
  if (root == nullptr) return 2;
  nlohmann::json record = {{"argv", nlohmann::json::array()}};
  for (int i = 1; i < argc; ++i) record["argv"].push_back(argv[i]);
  char exe[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  record["exe"] = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
  std::ofstream(std::string(root) + "/installer-runs.jsonl", std::ios::app) << record.dump() << "\n";
  return 0;
}
