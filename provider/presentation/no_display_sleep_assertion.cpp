// The no-display-sleep assertion watcher; see no_display_sleep_assertion.h.
#include "provider/presentation/no_display_sleep_assertion.h"

#include "common/util/log.h"
#include "platform/log_stream/log_event_source.hpp"

namespace hvx::presentation {
namespace {

namespace ls = hvx::platform::log_stream;

constexpr char assertion_marker[] = " NoDisplaySleepAssertion";
constexpr char created_marker[] = " Created";
constexpr char released_marker[] = " Released";

bool ends_with(std::string const& text, std::size_t end, std::string const& suffix) {
    return end >= suffix.size() && text.compare(end - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::unique_ptr<ls::live_stream> open_os_log_stream() {
    ls::open_failure failure = ls::open_failure::none;
    std::string detail;
    auto stream = ls::current().open(failure, detail);
    if (stream) return stream;
    switch (failure) {
        case ls::open_failure::framework_missing:
            hvx::util::log_error("[os_log_monitor] Loading logging support framework failed with error: %s\n",
                                 detail.c_str());
            break;
        case ls::open_failure::class_missing:
            hvx::util::log_error("[os_log_monitor] OSLogEventLiveStream class not found\n");
            break;
        case ls::open_failure::initialization_failed:
            hvx::util::log_error("[os_log_monitor] LiveStream initialization failure\n");
            break;
        case ls::open_failure::methods_missing:
        case ls::open_failure::none:
            hvx::util::log_error("[os_log_monitor] LiveStream methods failure\n");
            break;
    }
    return nullptr;
}

std::shared_ptr<no_display_sleep_assertion> no_display_sleep_assertion::create(std::vector<pid_t> const& process_ids) {
    std::shared_ptr<no_display_sleep_assertion> assertion(new no_display_sleep_assertion());
    assertion->stream_ = open_os_log_stream();
    assertion->acquire(process_ids);
    return assertion;
}

no_display_sleep_assertion::~no_display_sleep_assertion() {
    if (stream_) stream_->invalidate();
}

void no_display_sleep_assertion::acquire(std::vector<pid_t> const& process_ids) {
    if (!stream_) return;
    std::vector<std::string> ids;
    for (auto pid : process_ids) ids.push_back(std::to_string(pid));
    std::weak_ptr<no_display_sleep_assertion> self = weak_from_this();
    stream_->set_flags(0);
    stream_->set_invalidation_handler([](int) {});
    stream_->set_event_handler([ids, self](ls::log_event const& event) {
        int const value = parse(event.composed_message, ids);
        if (value < 0) return;
        if (auto alive = self.lock()) alive->active_.exchange(value != 0);
    });
    stream_->set_filter_predicate(predicate);
    stream_->set_dropped_event_handler([](std::uint64_t) {});
    stream_->activate();
}

int no_display_sleep_assertion::parse(std::string const& message, std::vector<std::string> const& process_ids) {
    auto const marker = message.find(assertion_marker);
    if (marker == std::string::npos) return -1;
    std::size_t end = 0;
    int value = -1;
    if (ends_with(message, marker, created_marker)) {
        end = marker - std::string(created_marker).size();
        value = 1;
    } else if (ends_with(message, marker, released_marker)) {
        end = marker - std::string(released_marker).size();
        value = 0;
    } else {
        return -1;
    }
    for (auto const& id : process_ids) {
        if (end <= id.size() + 1) continue;
        auto const start = end - id.size();
        if (message[start - 1] == '.' && message.compare(start, id.size(), id) == 0) return value;
    }
    return -1;
}

}  // namespace hvx::presentation
