// The deployment's "crash-reports.json": where crash reports go (`crash_service`) and the
// project id and key of each program (the project table, which the process reads once; its
// reader `read_projects` takes any text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/updates/crash/crash_projects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hvx::sentry::read_service_address(text);
  hvx::sentry::read_projects(text);
  return 0;
}
