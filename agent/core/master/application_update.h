// The routes under "/updates/": the running release, the available update,
// the check, the download, the installer and the status broadcast, each
// passed to the application-update pipeline.
#pragma once

#include <memory>

#include "agent/updates/app_update_pipeline.h"
#include "common/ipc/endpoint_base.h"

namespace hvx::master {

namespace paths {
inline constexpr char updates_info[] = "/updates/info";
inline constexpr char updates_next_info[] = "/updates/next/info";
inline constexpr char updates_status[] = "/updates/status";
inline constexpr char updates_check_now[] = "/updates/check_now";
inline constexpr char updates_download[] = "/updates/download";
inline constexpr char updates_cancel_download[] = "/updates/cancel_download";
inline constexpr char updates_install[] = "/updates/install";
}  // namespace paths

class application_update : public hvx::router::endpoint_base {
public:
    // Registers the routes, then starts the pipeline. Without a pipeline every
    // route answers FAULTED.
    explicit application_update(std::unique_ptr<hvx::pipeline::pipeline> pipeline);
    // Destroys the pipeline before the registrations go.
    ~application_update() override;

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;

    hvx::router::request::status on_info(request_ptr r);
    hvx::router::request::status on_next_info(request_ptr r);
    hvx::router::request::status on_status(request_ptr r);
    hvx::router::request::status on_check_now(request_ptr r);
    hvx::router::request::status on_download(request_ptr r);
    hvx::router::request::status on_cancel_download(request_ptr r);
    hvx::router::request::status on_install(request_ptr r);

    // Registers a route whose handler needs the pipeline.
    void add_route(hvx::protocol::Message::Verb verb, char const* path,
                   hvx::router::request::status (application_update::*handler)(request_ptr));
    static hvx::pipeline::pipeline::update_answer answer_with_package(request_ptr r);

    std::unique_ptr<hvx::pipeline::pipeline> pipeline;
};

}  // namespace hvx::master
