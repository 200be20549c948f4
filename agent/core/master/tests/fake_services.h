// Stand-ins for the services of later subsystems that the master endpoints
// call: the application-update pipeline, the downloader, the crash-report
// handler and the installation tracker. Each follows the behaviour its real
// counterpart promises and records what it was asked.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/actions/bundle_tracker.h"
#include "agent/updates/app_update_pipeline.h"
#include "agent/updates/crash_reports.h"
#include "agent/updates/networking/downloader.h"

namespace hvx::master_testing {

class fake_pipeline : public hvx::pipeline::pipeline {
public:
    using State = hvx::protocol::updates::Status::State;

    void initialize(status_listener listener) override;
    void get_current_release_info(hvx::protocol::updates::UpdatePackage& package) override;
    void get_available_update(update_answer answer) override;
    hvx::protocol::updates::Status get_status() override;
    void check_update(update_answer answer) override;
    bool download_update() override;
    void cancel_all_jobs() override;
    bool install_update(std::uint32_t session_id) override;

    // Moves to a state and tells the listener, as the pipeline's work does.
    void set_state(State state);
    // Ends the running check: every queued answer gets the result, in order.
    void finish_check(bool found, hvx::protocol::updates::UpdatePackage const& package);
    std::size_t queued_answers();

    hvx::protocol::updates::UpdatePackage available;
    hvx::protocol::updates::UpdatePackage current;
    bool download_result = true;
    bool install_result = true;
    int cancelled = 0;
    std::vector<std::uint32_t> install_sessions;

private:
    std::mutex mutex_;
    hvx::protocol::updates::Status status_;
    status_listener listener_;
    std::deque<update_answer> queued_;
};

// Keeps every memory download until the test answers it; nothing goes out.
class fake_downloader : public hvx::networking::downloader {
public:
    ~fake_downloader() override;
    void download_to_memory(config const& request, std::function<void(memory_download&)> done) override;
    // Answers the oldest queued download from a thread of its own.
    void answer(long status, std::string const& body);

    std::vector<config> requests();

private:
    std::mutex mutex_;
    std::vector<config> requests_;
    std::deque<std::function<void(memory_download&)>> waiting_;
};

class fake_crash_handler : public hvx::sentry::agent_handler {
public:
    void manage_events(std::string const& program) override;
    std::vector<std::string> programs();

private:
    std::mutex mutex_;
    std::vector<std::string> programs_;
};

class fake_bundle_tracker : public hvx::bundle_tracker {
public:
    bool subscribe(void const* owner, std::function<void(bool)> callback) override;
    void unsubscribe_noexcept(void const* owner) noexcept override;
    // Calls every subscriber with the new state, as a change of the folder does.
    void change(bool installed);
    std::size_t subscribers();

    bool installed = false;

private:
    std::mutex mutex_;
    std::map<void const*, std::function<void(bool)>> callbacks_;
};

}  // namespace hvx::master_testing
