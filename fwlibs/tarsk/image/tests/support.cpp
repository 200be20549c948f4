// The fixture files, and a fresh current folder for the test process so that the library log
// lands there instead of in the build tree.
#include "support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tarsk/log.hpp"

namespace tarsk::testing {
namespace {

class fresh_folder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsk-formats-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    ::chdir("/");
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new fresh_folder);

}  // namespace

Bytes fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TARSK_FIXTURE_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in) << "no fixture " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const nlohmann::json& manifest() {
  static const nlohmann::json parsed = [] {
    std::ifstream in(std::filesystem::path(TARSK_FIXTURE_DIR) / "manifest.json");
    return nlohmann::json::parse(in);
  }();
  return parsed;
}

Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

std::vector<std::string> log_lines() {
  std::ifstream in(Log::file_name());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

log_watch::log_watch() : start_(log_lines().size()) {}

std::vector<std::string> log_watch::texts() const {
  auto lines = log_lines();
  std::vector<std::string> texts;
  for (std::size_t i = start_; i < lines.size(); ++i) {
    const auto at = lines[i].find("]   ");
    texts.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 4));
  }
  return texts;
}

bool log_watch::saw(const std::string& text) const {
  const auto all = texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace tarsk::testing
