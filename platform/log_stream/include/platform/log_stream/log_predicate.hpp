// The filter predicates of the live log stream: comparisons of an event's
// properties with quoted texts or numbers (==, !=, BEGINSWITH, ENDSWITH,
// CONTAINS; case-sensitive), joined by AND and OR (AND binding closer), NOT
// and parentheses, as the predicate format language writes them. Shared by
// every source, so that a stream lets through what the system's would.
#pragma once

#include "platform/log_stream/log_event_source.hpp"

#include <memory>
#include <string>

namespace hvx::platform::log_stream {

class log_predicate {
 public:
  // None when the text is no predicate of this form.
  static std::unique_ptr<log_predicate> parse(const std::string& text);
  virtual ~log_predicate() = default;
  virtual bool matches(const log_event& event) const = 0;
};

}  // namespace hvx::platform::log_stream
