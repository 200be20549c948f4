// The process's default notification centre: named notices delivered at
// once, on the posting thread, to every observer of the name.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace hvx::highlights {

extern const char* const kPresentationModeStartedNotification;
extern const char* const kPresentationModeEndedNotification;
extern const char* const kPresentationDisplaySwappedNotification;

class PFNotificationCenter {
public:
    static PFNotificationCenter& defaultCenter();
    // A token for removeObserver.
    long addObserver(const std::string& name, std::function<void()> observer);
    void removeObserver(long token);
    void post(const std::string& name);

private:
    std::mutex mutex_;
    long next_ = 1;
    std::map<long, std::pair<std::string, std::function<void()>>> observers_;
};

}  // namespace hvx::highlights
