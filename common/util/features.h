// The process-wide feature flags read once from "cadro-features.cfg": one flag
// a line, a name, "=" and a boolean word, an integer or a quoted string.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/util/singleton.h"

namespace hvx {

class features : public util::singleton<features, features> {
 public:
  // Reads the features file of the well-known path.
  features();
  // Reads the given text of a features file.
  explicit features(const std::string& text);
  ~features() override;

  bool get_bool(const std::string& name, bool default_value) const;
  int32_t get_int(const std::string& name, int32_t default_value) const;
  std::string get_string(const std::string& name, const std::string& default_value) const;
  bool has_bool(const std::string& name) const;
  bool has_int(const std::string& name) const;
  bool has_string(const std::string& name) const;
  std::set<std::string> bool_keys() const;
  std::set<std::string> int_keys() const;
  std::map<std::string, std::string> strings() const;
  // Logs again what reading the file refused. A program opens its log only
  // after reading the flags (they set its level), so the lines logged while
  // reading went nowhere there; it calls this once the log is open.
  void log_load_problems() const;

  class impl;

 private:
  void parse(const std::string& text);
  // Logs the problem and keeps it for log_load_problems.
  void report(std::string text);
  std::unique_ptr<impl> impl_;
};

}  // namespace hvx
