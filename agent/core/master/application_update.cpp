// The application update endpoint; see application_update.h.
#include "agent/core/master/application_update.h"

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::master {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::updates::Status;
using hvx::protocol::updates::UpdatePackage;
using hvx::router::request;

namespace texts {
constexpr char manifest_error[] = "Manifest download error";
constexpr char cannot_download[] = "Cannot start download";
constexpr char cannot_install[] = "Cannot launch installer";
constexpr char no_pipeline[] = "Application updates are not available";
}  // namespace texts

}  // namespace

application_update::application_update(std::unique_ptr<hvx::pipeline::pipeline> pipeline_)
    : pipeline(std::move(pipeline_)) {
    // The routes are added even without a pipeline, so that a client gets an error answer with a
    // reason.
    add_route(Message::GET, paths::updates_info, &application_update::on_info);
    add_route(Message::GET, paths::updates_next_info, &application_update::on_next_info);
    add_route(Message::GET, paths::updates_status, &application_update::on_status);
    add_route(Message::SET, paths::updates_check_now, &application_update::on_check_now);
    add_route(Message::SET, paths::updates_download, &application_update::on_download);
    add_route(Message::SET, paths::updates_cancel_download, &application_update::on_cancel_download);
    add_route(Message::SET, paths::updates_install, &application_update::on_install);
    add_broadcast(paths::updates_status, nullptr);
    if (!pipeline) {
        hvx::util::log_error("[Updates] No application update pipeline\n");
        return;
    }
    // Comes after the broadcast path is added, so a status reported from here on has its route.
    // The callback captures nothing and so does not depend on this object's lifetime.
    pipeline->initialize([](Status const& status) { hvx::router::broadcast(paths::updates_status, status); });
}

application_update::~application_update() { pipeline.reset(); }

void application_update::add_route(Message::Verb verb, char const* path,
                                   request::status (application_update::*handler)(request_ptr)) {
    add_handler(verb, path,
                [this, handler](request_ptr r) {
                    // Checked at each request and for every route, which is why the handlers below
                    // use `pipeline` without a check of their own. A new handler must be added
                    // through add_route to keep that true.
                    if (!pipeline) return r->complete(Result::FAULTED, texts::no_pipeline);
                    return (this->*handler)(std::move(r));
                },
                nullptr);
}

pipeline::pipeline::update_answer application_update::answer_with_package(request_ptr r) {
    // The callback keeps its own copy of the request pointer, so the request is still there when
    // the pipeline answers after the handler has returned. With `found` false the package is
    // ignored.
    return [r](bool found, UpdatePackage const& package) {
        if (found) {
            r->complete_success(package);
        } else {
            r->complete(Result::FAULTED, texts::manifest_error);
        }
    };
}

request::status application_update::on_info(request_ptr r) {
    UpdatePackage package;
    pipeline->get_current_release_info(package);
    return r->complete_success(package);
}

request::status application_update::on_next_info(request_ptr r) {
    // The answer comes through the callback; watch leaves the request open until then.
    // on_check_now works the same way.
    pipeline->get_available_update(answer_with_package(r));
    return r->watch();
}

request::status application_update::on_status(request_ptr r) { return r->complete_success(pipeline->get_status()); }

request::status application_update::on_check_now(request_ptr r) {
    pipeline->check_update(answer_with_package(r));
    return r->watch();
}

request::status application_update::on_download(request_ptr r) {
    // Success means that the download was started, not that it has finished. What follows reaches
    // clients through the status broadcast set up in the constructor.
    if (pipeline->download_update()) return r->complete_success();
    return r->complete(Result::FAULTED, texts::cannot_download);
}

request::status application_update::on_cancel_download(request_ptr r) {
    // No outcome is looked at, so the request succeeds even when nothing was running.
    pipeline->cancel_all_jobs();
    return r->complete_success();
}

request::status application_update::on_install(request_ptr r) {
    // The pipeline is given the session id of the message that asked for the installation. A false
    // result is answered as an installer that could not be launched.
    if (pipeline->install_update(r->message().session_id())) return r->complete_success();
    return r->complete(Result::FAULTED, texts::cannot_install);
}

}  // namespace hvx::master
