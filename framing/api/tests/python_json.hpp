// The text python3 prints for a JSON text: json.dumps(json.loads(text), indent=4,
// ensure_ascii=False), the reference layout of the library's pretty-printed forms.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace hvx::keen_frame::testing {

inline std::string PythonPrettyJson(const std::string& text, const std::string& name) {
  const std::string path = ::testing::TempDir() + "/" + name + ".json";
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = "/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
                              "encoding=\"utf-8\")), indent=4, ensure_ascii=False))' " + path;
  std::string printed;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
    if (::pclose(pipe) != 0) printed = "python3 failed on " + path;
  }
  std::remove(path.c_str());
  return printed;
}

}  // namespace hvx::keen_frame::testing
