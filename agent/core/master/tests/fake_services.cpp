// The stand-in services; see fake_services.h.
#include "agent/core/master/tests/fake_services.h"

#include <thread>

namespace hvx::master_testing {

using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;

// Writes the states directly and stores the listener last, so neither change is reported. The fake
// is left in CHECKING_FOR_UPDATES, as if a first check were running, until a test calls
// finish_check.
void fake_pipeline::initialize(status_listener listener) {
    std::lock_guard lock(mutex_);
    status_.set_state(Status::INITIALIZING);
    status_.set_state(Status::CHECKING_FOR_UPDATES);
    listener_ = std::move(listener);
}

void fake_pipeline::get_current_release_info(UpdatePackage& package) { package = current; }

void fake_pipeline::get_available_update(update_answer answer) {
    std::unique_lock lock(mutex_);
    // During a check the answer is kept for finish_check. In any other state it is given before
    // this function returns.
    if (status_.state() == Status::CHECKING_FOR_UPDATES) {
        queued_.push_back(std::move(answer));
        return;
    }
    // Every state but UPDATER_ERROR counts as success, including NO_UPDATES. The package comes
    // from available, which the test sets itself, as finish_check does not change it.
    bool const ok = status_.state() != Status::UPDATER_ERROR;
    auto const package = available;
    // Released before the callback runs, so that the callback can call the pipeline again without
    // meeting its own lock.
    lock.unlock();
    answer(ok, package);
}

Status fake_pipeline::get_status() {
    std::lock_guard lock(mutex_);
    return status_;
}

void fake_pipeline::check_update(update_answer answer) {
    std::unique_lock lock(mutex_);
    queued_.push_back(std::move(answer));
    // A check already running serves this caller too: its answer is queued with the others and no
    // second state change is reported.
    if (status_.state() == Status::CHECKING_FOR_UPDATES) return;
    // set_state takes the same mutex, so it must be free by then.
    lock.unlock();
    set_state(Status::CHECKING_FOR_UPDATES);
}

bool fake_pipeline::download_update() { return download_result; }

void fake_pipeline::cancel_all_jobs() { ++cancelled; }

bool fake_pipeline::install_update(std::uint32_t session_id) {
    install_sessions.push_back(session_id);
    return install_result;
}

void fake_pipeline::set_state(State state) {
    status_listener listener;
    Status copy;
    {
        std::lock_guard lock(mutex_);
        // Setting the current state again is silent, so a listener hears about real changes alone.
        if (status_.state() == state) return;
        status_.set_state(state);
        listener = listener_;
        copy = status_;
    }
    if (listener) listener(copy);
}

void fake_pipeline::finish_check(bool found, UpdatePackage const& package) {
    std::deque<update_answer> answers;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole queue in one step, leaving an empty one for requests that come later.
        answers.swap(queued_);
    }
    // Found with version "4.0.1" gives UPDATE_AVAILABLE, found with an empty version gives
    // NO_UPDATES, and not found gives UPDATER_ERROR whatever the package. The state changes before
    // the answers go out, so a callback that asks for the status sees the new one.
    set_state(found ? (package.version().empty() ? Status::NO_UPDATES : Status::UPDATE_AVAILABLE)
                    : Status::UPDATER_ERROR);
    for (auto const& answer : answers) answer(found, package);
}

std::size_t fake_pipeline::queued_answers() {
    std::lock_guard lock(mutex_);
    return queued_.size();
}

fake_downloader::~fake_downloader() = default;

// Records the request and keeps its callback without calling it. The download stays pending until
// the test calls answer().
void fake_downloader::download_to_memory(config const& request, std::function<void(memory_download&)> done) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    waiting_.push_back(std::move(done));
}

void fake_downloader::answer(long status, std::string const& body) {
    std::function<void(memory_download&)> done;
    {
        std::lock_guard lock(mutex_);
        // Answers go to the oldest pending download first. With none pending the call does
        // nothing, so a test should make sure that the request has arrived.
        if (waiting_.empty()) return;
        done = std::move(waiting_.front());
        waiting_.pop_front();
    }
    memory_download result;
    result.code = static_cast<int>(status);
    result.content = body;
    // The callback runs on a thread of its own, not on the caller's. The join means that it has
    // finished when answer() returns, and also that it must not wait for the calling thread.
    std::thread([done, result]() mutable { done(result); }).join();
}

std::vector<hvx::networking::downloader::config> fake_downloader::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void fake_crash_handler::manage_events(std::string const& program) {
    std::lock_guard lock(mutex_);
    programs_.push_back(program);
}

std::vector<std::string> fake_crash_handler::programs() {
    std::lock_guard lock(mutex_);
    return programs_;
}

bool fake_bundle_tracker::subscribe(void const* owner, std::function<void(bool)> callback) {
    std::lock_guard lock(mutex_);
    // An owner has at most one callback: a new one replaces the old, and an empty one simply
    // removes it. The return value tells the subscriber the current state, which it would
    // otherwise learn at the next change.
    callbacks_.erase(owner);
    if (callback) callbacks_[owner] = std::move(callback);
    return installed;
}

void fake_bundle_tracker::unsubscribe_noexcept(void const* owner) noexcept {
    std::lock_guard lock(mutex_);
    callbacks_.erase(owner);
}

void fake_bundle_tracker::change(bool now_installed) {
    std::vector<std::function<void(bool)>> callbacks;
    {
        std::lock_guard lock(mutex_);
        installed = now_installed;
        // Copied under the lock and called after it is released, so a callback may subscribe or
        // unsubscribe. An owner that unsubscribes during the round can still be called from the
        // copy.
        for (auto const& [owner, callback] : callbacks_) callbacks.push_back(callback);
    }
    for (auto const& callback : callbacks) callback(now_installed);
}

std::size_t fake_bundle_tracker::subscribers() {
    std::lock_guard lock(mutex_);
    return callbacks_.size();
}

}  // namespace hvx::master_testing
