// Feature flags; see features.h.
#include "common/util/features.h"

#include <mutex>
#include <regex>

#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"

namespace hvx {
namespace {

const char* const bool_pattern = R"(([a-z0-9]+[a-z0-9 ._]*[a-z0-9]+)\s*=\s*(false|true|off|on|yes|no)\s*)";
const char* const int_pattern = R"(([A-Za-z0-9 ._]*[A-Za-z0-9]+)\s*=\s*([+-]?[0-9]+)\s*)";
const char* const string_pattern = R"(([A-Za-z0-9 ._]*[A-Za-z0-9]+)\s*=\s*\"(.+)\"\s*)";

}  // namespace

class features::impl {
 public:
  std::map<std::string, bool> bools;
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> strings;
  mutable std::mutex mutex;

  // Both locked by the caller.
  bool is_bool_or_string(const std::string& name) const { return bools.count(name) != 0 || strings.count(name) != 0; }
};

features::features() : impl_(std::make_unique<impl>()) {
  auto file = util::paths::features_file();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  parse(util::bin_read(file));
}

features::~features() = default;

void features::parse(const std::string& text) {
  try {
    const auto options = std::regex::ECMAScript | std::regex::icase;
    const std::regex bool_line(bool_pattern, options);
    const std::regex int_line(int_pattern, options);
    const std::regex string_line(string_pattern, options);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      std::smatch m;
      if (std::regex_match(line, m, bool_line)) {
        std::string value = util::to_lower(m[2].str());
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->is_bool_or_string(m[1].str())) {
          impl_->bools[m[1].str()] = value == "on" || value == "yes" || value == "true";
        }
        continue;
      }
      if (std::regex_match(line, m, int_line)) {
        try {
          int32_t value = std::stoi(m[2].str());
          std::lock_guard<std::mutex> lock(impl_->mutex);
          if (!impl_->is_bool_or_string(m[1].str())) impl_->ints[m[1].str()] = value;
          continue;
        } catch (const std::out_of_range&) {
          // not a 32-bit integer: the string form is tried next
        }
      }
      if (std::regex_match(line, m, string_line)) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->is_bool_or_string(m[1].str())) impl_->strings[m[1].str()] = m[2].str();
      }
    }
  } catch (const std::exception& e) {
    util::log_error("Failed to load device feature list: %s\n", e.what());
  }
}

bool features::get_bool(const std::string& name, bool default_value) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->bools.find(name);
  return it == impl_->bools.end() ? default_value : it->second;
}

int32_t features::get_int(const std::string& name, int32_t default_value) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->ints.find(name);
  return it == impl_->ints.end() ? default_value : it->second;
}

std::string features::get_string(const std::string& name, const std::string& default_value) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->strings.find(name);
  return it == impl_->strings.end() ? default_value : it->second;
}

bool features::has_bool(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->bools.count(name) != 0;
}

bool features::has_int(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->ints.count(name) != 0;
}

bool features::has_string(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->strings.count(name) != 0;
}

std::set<std::string> features::bool_keys() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::set<std::string> keys;
  for (const auto& [name, value] : impl_->bools) keys.insert(name);
  return keys;
}

std::set<std::string> features::int_keys() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::set<std::string> keys;
  for (const auto& [name, value] : impl_->ints) keys.insert(name);
  return keys;
}

std::map<std::string, std::string> features::strings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->strings;
}

}  // namespace hvx
