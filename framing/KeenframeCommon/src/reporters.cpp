// The anomaly and information reporters of the auto-framing service.
#include "hvx/keen_frame/reporters.hpp"

#include <mutex>

#include "hvx/core/logger.hpp"

namespace hvx::keen_frame {
namespace {

// Keeps two reporters for the life of the process, each beside the once-flag that guards its
// routing to the log. The accessors hand out the reporter alone, while the Ensure functions take
// the pair and register a logging receiver under the flag. A report made before that registration
// does not reach the log.
struct NamedReporter {
  explicit NamedReporter(std::string_view name) : reporter(name) {}
  InformationReporter reporter;
  std::once_flag routed_to_log;
};

NamedReporter& Anomaly() {
  static NamedReporter named("Keenframe ANOMALY");
  return named;
}

NamedReporter& Info() {
  static NamedReporter named("Keenframe INFO");
  return named;
}

}  // namespace

InformationReporter& AnomalyReporter() { return Anomaly().reporter; }
InformationReporter& InfoReporter() { return Info().reporter; }

void EnsureAnomalyReporterToLog() {
  NamedReporter& named = Anomaly();
  // Concurrent callers wait until the registration is done; if it throws, the flag stays unset and
  // the next call tries again.
  std::call_once(named.routed_to_log, [&] {
    named.reporter.RegisterReceiver([](std::string_view first, std::string_view second, std::string_view third) {
      // The second text comes first: Report("A", "B", "C") logs "[B] in [A]".
      logger::MessageLogger::Get().warning.Fmt({__FILE__, "operator()", static_cast<std::uint32_t>(__LINE__)},
                                               "\n-->Keenframe ANOMALY [{}] in [{}], content:\n\t{}\n", second, first,
                                               third);
    });
  });
}

void EnsureInfoReporterToLog() {
  NamedReporter& named = Info();
  std::call_once(named.routed_to_log, [&] {
    named.reporter.RegisterReceiver([](std::string_view first, std::string_view second, std::string_view third) {
      logger::MessageLogger::Get().info.Fmt({__FILE__, "operator()", static_cast<std::uint32_t>(__LINE__)},
                                            "\n-->Keenframe INFO [{}] in [{}], content:\n\t{}\n", second, first, third);
    });
  });
}

}  // namespace hvx::keen_frame
