// Test support: the message of the error a call throws, the files below a folder, and the compact
// text of a JSON value.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace hvx::testing {

// The what() of the Error the call throws, or "no error" when it returns; any other exception
// leaves the test with it.
template <typename Error = std::exception, typename F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// The regular files below a folder, but those named `except`; none when the folder is missing.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& folder, const std::string& except = "") {
  std::vector<std::string> files;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().filename() != except) files.push_back(entry.path().string());
  }
  return files;
}

inline std::string WriteJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

}  // namespace hvx::testing
