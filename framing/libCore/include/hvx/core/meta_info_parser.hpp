// Pulls one JSON object at a time out of a text stream that holds a sequence of them.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "hvx/core/export.hpp"

namespace hvx {

class HVX_API MetaInfoParser {
 public:
  explicit MetaInfoParser(std::unique_ptr<std::istream> input);
  ~MetaInfoParser();

  void Reset();
  // Reads up to the end of the next complete top-level object; false when the stream ended first.
  // Text between objects, a stray '}' included, is dropped.
  bool ParseToNext();
  // Throws RuntimeErrorWithStackTrace when there is no complete object or it is no valid JSON.
  rapidjson::Document GetJsonObject() const;

  const std::string& text() const { return text_; }

 private:
  std::unique_ptr<std::istream> input_;
  std::string text_;
  std::uint64_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
};

}  // namespace hvx
