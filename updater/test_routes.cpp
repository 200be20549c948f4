// The updater's test-only routes.
#include "updater/test_routes.h"

#include <filesystem>

#include "agent/updates/firmware/fw_updater_elevated.h"
#include "agent/updates/firmware/fw_updater_programs.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updater {

namespace {

using hvx::protocol::Result;
using hvx::protocol::updates::AppUpdate;
using hvx::protocol::updates::FwUpdateResult;
using hvx::router::request;
namespace elevated = hvx::updates::elevated_paths;

constexpr char fw_update_config_needed[] = "FwUpdateConfig needed";

bool is_plain_name(std::string const& name) {
    std::filesystem::path const path(name);
    return !name.empty() && path.filename() == path && name != "." && name != "..";
}

}  // namespace

test_routes::test_routes() {
    auto echo = [](std::shared_ptr<request> r) {
        hvx::protocol::util::StringValue value;
        r->get_payload(value);
        return r->complete_success(value);
    };
    add_get(echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_get(internal_echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_get(silent_path, [this](std::shared_ptr<request> r) {
        std::lock_guard guard(mutex_);
        unanswered_.push_back(std::move(r));
        return 0;
    }, nullptr);
    add_set(launch_installer_path, member_handler(&test_routes::on_launch_installer), std::make_shared<AppUpdate>());
    add_get(launched_installer_path, [this](std::shared_ptr<request> r) {
        std::lock_guard guard(mutex_);
        if (!launched_) return r->complete(Result::NOT_FOUND, "no installer launched");
        return r->complete_success(*launched_);
    }, nullptr);
    add_set(elevated::enter, member_handler(&test_routes::on_fwu_enter),
            std::make_shared<hvx::protocol::devices::FwUpdateConfig>());
    add_set(elevated::exit, member_handler(&test_routes::on_fwu_exit), std::make_shared<FwUpdateResult>());
    add_broadcast(elevated::exit_notification, std::make_shared<FwUpdateResult>());
    add_broadcast(hvx::updates::fw_paths::dfu_progress, nullptr);
}

test_routes::~test_routes() {
    std::vector<std::shared_ptr<request>> open;
    std::unique_ptr<hvx::updates::fw_updater_external> run;
    {
        std::lock_guard guard(mutex_);
        open.swap(unanswered_);
        run = std::move(run_);
    }
    remove_routes();
    run.reset();
    for (auto const& r : open) r->complete(hvx::protocol::Result::CANCELLED, hvx::router::texts::cancelled);
}

hvx::router::request::status test_routes::on_launch_installer(request_ptr r) {
    AppUpdate update;
    if (!r->get_payload(update)) return r->complete(Result::INVALID_ARG, "AppUpdate needed");
    // The installer is taken from the protected folder by its plain name only.
    if (!is_plain_name(update.installer_name()) ||
        !std::filesystem::is_regular_file(hvx::util::paths::updates_folder() / update.installer_name())) {
        hvx::util::log_error("launch_installer: no installer [%s]\n", update.installer_name().c_str());
        return r->complete(Result::FAULTED, "launch_installer failure");
    }
    hvx::util::log_info("launch_installer [%s] session [%u]\n", update.installer_name().c_str(), update.session_id());
    std::lock_guard guard(mutex_);
    launched_ = update;
    return r->complete_success();
}

hvx::router::request::status test_routes::on_fwu_enter(request_ptr r) {
    hvx::protocol::devices::FwUpdateConfig config;
    if (!r->get_payload(config)) return r->complete(Result::INVALID_ARG, fw_update_config_needed);
    hvx::util::log_info("Entering elevated FWU mode\n");
    hvx::devices::enter_fwu_message message;
    message.device_id = config.device_id();
    message.mode = hvx::devices::enter_fwu_message::elevated_update;
    for (auto const& file : config.config_list()) {
        message.files.push_back({file.file_path(), file.device_address(), file.executable(), 0});
    }
    message.on_done = [](bool success) {
        FwUpdateResult result;
        result.set_success(success);
        hvx::router::set(elevated::exit, result);
    };
    std::lock_guard guard(mutex_);
    if (run_) return r->complete(Result::CONFLICT, "FWU mode already entered");
    run_ = std::make_unique<hvx::updates::fw_updater_external>(message, hvx::util::paths::updater_log_folder());
    return r->complete_success();
}

hvx::router::request::status test_routes::on_fwu_exit(request_ptr r) {
    FwUpdateResult result;
    if (!r->get_payload(result)) return r->complete(Result::INVALID_ARG, hvx::updates::fw_update_result_needed);
    hvx::util::log_info("Exiting elevated FWU mode\n");
    std::unique_ptr<hvx::updates::fw_updater_external> run;
    {
        std::lock_guard guard(mutex_);
        run = std::move(run_);
    }
    if (run) {
        run.reset();
        hvx::router::broadcast(elevated::exit_notification, result);
    }
    return r->complete_success();
}

}  // namespace hvx::updater
