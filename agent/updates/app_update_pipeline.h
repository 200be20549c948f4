// What the agent's routes use of the application-update pipeline: the
// running release, the available update and its check, the download, the
// installer and the status changes. The update subsystem implements it.
#pragma once

#include <cstdint>
#include <functional>

#include "proto/hvx/protocol/updates.pb.h"

namespace hvx::pipeline {

class pipeline {
public:
    using status_listener = std::function<void(hvx::protocol::updates::Status const&)>;
    // true with the available package (empty when there is none); false when
    // the manifest could not be obtained.
    using update_answer = std::function<void(bool, hvx::protocol::updates::UpdatePackage const&)>;

    // Cancels the pipeline's timer job and downloads.
    virtual ~pipeline() = default;

    // Starts the first update check, then installs the listener, which from
    // then on gets every change of state.
    virtual void initialize(status_listener listener) = 0;
    // The running version, the stored release date and release-notes address.
    virtual void get_current_release_info(hvx::protocol::updates::UpdatePackage& package) = 0;
    // Answers at once, or when a running check ends; false in UPDATER_ERROR.
    virtual void get_available_update(update_answer answer) = 0;
    virtual hvx::protocol::updates::Status get_status() = 0;
    // Starts a check and answers when it ends, or at once when none can start.
    virtual void check_update(update_answer answer) = 0;
    virtual bool download_update() = 0;
    virtual void cancel_all_jobs() = 0;
    // Asks the privileged updater to launch the downloaded, verified installer
    // for the user-interface session that asked.
    virtual bool install_update(std::uint32_t session_id) = 0;
};

}  // namespace hvx::pipeline
