// The process's user defaults, and the fake.
#include "platform/preferences/user_defaults.h"

#include <algorithm>
#include <atomic>

namespace hvx::platform::preferences {
namespace {

std::atomic<user_defaults*> installed{nullptr};

}  // namespace

user_defaults& current() {
    if (auto* d = installed.load()) return *d;
    return x11_defaults();
}

void install(user_defaults* replacement) { installed.store(replacement); }

struct fake_user_defaults::shared {
    // Held while the watches are called, as a backend's notice thread runs them: a watch's end
    // waits for a call in flight (or is made from inside it). The values and the watches have
    // a lock of their own that no call runs under, so a watch made or a value read under a
    // caller's lock never waits for a notice that waits for that lock.
    std::recursive_mutex calling;
    std::mutex mutex;
    std::map<std::string, double> values;
    std::vector<std::function<void()>*> watches;
};

namespace {

class fake_watch : public change_watch {
public:
    fake_watch(std::shared_ptr<fake_user_defaults::shared> s, std::function<void()> changed)
        : shared_(std::move(s)), changed_(std::move(changed)) {
        std::lock_guard lock(shared_->mutex);
        shared_->watches.push_back(&changed_);
    }
    ~fake_watch() override {
        std::lock_guard calls(shared_->calling);
        std::lock_guard lock(shared_->mutex);
        auto& w = shared_->watches;
        w.erase(std::remove(w.begin(), w.end(), &changed_), w.end());
    }

private:
    std::shared_ptr<fake_user_defaults::shared> shared_;
    std::function<void()> changed_;
};

}  // namespace

fake_user_defaults::fake_user_defaults() : shared_(std::make_shared<shared>()) { install(this); }
fake_user_defaults::~fake_user_defaults() { install(nullptr); }

std::optional<double> fake_user_defaults::number(std::string const& key) {
    std::lock_guard lock(shared_->mutex);
    auto at = shared_->values.find(key);
    if (at == shared_->values.end()) return std::nullopt;
    return at->second;
}

std::unique_ptr<change_watch> fake_user_defaults::watch(std::function<void()> changed) {
    return std::make_unique<fake_watch>(shared_, std::move(changed));
}

void fake_user_defaults::set(std::string const& key, double value) {
    std::lock_guard lock(shared_->mutex);
    shared_->values[key] = value;
}

void fake_user_defaults::remove(std::string const& key) {
    std::lock_guard lock(shared_->mutex);
    shared_->values.erase(key);
}

void fake_user_defaults::notify() {
    std::lock_guard calls(shared_->calling);
    std::vector<std::function<void()>*> watches;
    {
        std::lock_guard lock(shared_->mutex);
        watches = shared_->watches;
    }
    for (auto* w : watches) {
        bool still_watching = false;
        {
            std::lock_guard lock(shared_->mutex);
            auto const& now = shared_->watches;
            still_watching = std::find(now.begin(), now.end(), w) != now.end();
        }
        // A watch ended meanwhile is not called; one ended from here on waits for `calling`.
        if (still_watching) (*w)();
    }
}

int fake_user_defaults::watches() {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->watches.size());
}

}  // namespace hvx::platform::preferences
