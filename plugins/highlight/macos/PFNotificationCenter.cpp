// The default notification centre; see PFNotificationCenter.h.
#include "macos/PFNotificationCenter.h"

#include <vector>

namespace hvx::highlights {

const char* const kPresentationModeStartedNotification = "kPresentationModeStartedNotification";
const char* const kPresentationModeEndedNotification = "kPresentationModeEndedNotification";
const char* const kPresentationDisplaySwappedNotification = "kPresentationDisplaySwappedNotification";

PFNotificationCenter& PFNotificationCenter::defaultCenter() {
    // Allocated once and not deleted, so it can still be used while static objects are destroyed
    // at exit.
    static auto* center = new PFNotificationCenter();
    return *center;
}

long PFNotificationCenter::addObserver(const std::string& name, std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    // Tokens count up from 1 and are not reused, so removing an old token again cannot hit a newer
    // observer.
    long const token = next_++;
    observers_[token] = {name, std::move(observer)};
    return token;
}

void PFNotificationCenter::removeObserver(long token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void PFNotificationCenter::post(const std::string& name) {
    // Observers are called from a copy, outside the lock and in order of registration, so they may
    // add, remove or post themselves. One removed during a post can still be called by it.
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        for (auto const& [token, entry] : observers_) {
            if (entry.first == name) calls.push_back(entry.second);
        }
    }
    for (auto& call : calls) call();
}

}  // namespace hvx::highlights
