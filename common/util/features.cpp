// Feature flags; see features.h.
#include "common/util/features.h"

#include <mutex>
#include <vector>

#include "common/util/feature_line.h"
#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/strings.h"

namespace hvx {

// Keeps the flags of one features text in a map per type and answers lookups by name. Both
// constructors fill the maps through parse, which hands line after line to parse_feature_line; no
// public method changes them later. Lookups lock the mutex and return copies, so callers never
// hold a reference into the maps. Overlong lines and exceptions go through report, which keeps
// their texts for log_load_problems.
class features::impl {
 public:
  std::map<std::string, bool> bools;
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> strings;
  std::vector<std::string> problems;  // log texts of what reading refused
  mutable std::mutex mutex;

  // Both locked by the caller.
  bool is_bool_or_string(const std::string& name) const { return bools.count(name) != 0 || strings.count(name) != 0; }
};

features::features() : impl_(std::make_unique<impl>()) {
  auto file = util::paths::features_file();
  std::error_code ec;
  // A missing file simply means no flags. The error code keeps exists from throwing, and a failed
  // check counts as missing.
  if (!std::filesystem::exists(file, ec)) return;
  parse(util::bin_read(file));
}

features::features(const std::string& text) : impl_(std::make_unique<impl>()) { parse(text); }

features::~features() = default;

void features::parse(const std::string& text) {
  try {
    std::size_t start = 0;
    std::size_t number = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      // Advanced before any continue below, or a skipped line would be read forever. After the
      // last line start becomes size + 1, which ends the loop.
      start = end + 1;
      // Counts skipped lines too, so the logged number matches the line in the file.
      ++number;
      if (line.size() > util::max_feature_line_length) {
        report(util::format("Feature flag line %zu ignored: %zu bytes, more than %zu\n", number, line.size(),
                            util::max_feature_line_length));
        continue;
      }
      std::optional<util::feature_line> flag = util::parse_feature_line(line);
      // Blank lines and other text of no known form are passed over without a log line.
      if (!flag) continue;
      // Taken only after the call to report above, which locks the same non-recursive mutex. If
      // storing throws, the lock is released before the handler below reports.
      std::lock_guard<std::mutex> lock(impl_->mutex);
      // The first boolean and the first string of a name win, the last integer.
      if (impl_->is_bool_or_string(flag->name)) continue;
      switch (flag->type) {
        case util::feature_line::kind::boolean:
          impl_->bools[flag->name] = flag->boolean;
          break;
        case util::feature_line::kind::integer:
          impl_->ints[flag->name] = flag->integer;
          break;
        case util::feature_line::kind::string:
          impl_->strings[flag->name] = flag->text;
          break;
      }
    }
  } catch (const std::exception& e) {
    // Flags stored before the exception remain in force.
    report(util::format("Failed to load device feature list: %s\n", e.what()));
  }
}

void features::report(std::string text) {
  // The text goes in as an argument, not as the format, so a percent sign in it does no harm. The
  // mutex is not yet held while logging.
  util::log_error("%s", text.c_str());
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->problems.push_back(std::move(text));
}

void features::log_load_problems() const {
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Copied so that the mutex is free while the lines are logged.
    problems = impl_->problems;
  }
  for (const auto& text : problems) util::log_error("%s", text.c_str());
}

bool features::get_bool(const std::string& name, bool default_value) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->bools.find(name);
  // The default also comes back when the name exists only with another type; nothing is converted.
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
  // Tells a flag that is absent from one set to the caller's default, which get_bool cannot.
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
  // Copies the whole map under the lock, so the caller's map stays as it was at this moment.
  return impl_->strings;
}

}  // namespace hvx
