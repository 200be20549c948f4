// The updater's elevated endpoint; see elevated_endpoint.h.
#include "updater/elevated_endpoint.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/files.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/sentry.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "platform/owned_folder.h"
#include "updater/crash_event_store.h"
#include "updater/data_folders.h"
#include "updater/verified_copy.h"

namespace hvx::elevated {

namespace {

using hvx::protocol::Result;
using hvx::updater::requesting_user;

// Ties the endpoint's life to that of the service: destroying the service takes the routes away
// and ends what the endpoint owns.
class endpoint_service : public hvx::updater::service {
 public:
  endpoint_service() : endpoint_(std::make_unique<elevated_endpoint_impl>()) {}

 private:
  std::unique_ptr<elevated_endpoint_impl> endpoint_;
};

// Holds no store itself: it creates and releases the one that updater_handler::instance() hands
// out. The event handlers ask for that instance on each request and answer FAULTED while there is
// none, so the endpoint does not depend on this service being made first.
class crash_store_service : public hvx::updater::service {
 public:
  crash_store_service() { hvx::sentry::updater_handler::create(); }
  ~crash_store_service() override { hvx::sentry::updater_handler::release(); }
};

}  // namespace

elevated_endpoint_impl::elevated_endpoint_impl() {
  // What an earlier run verified is not taken on trust: the folder goes, through the readied data
  // folder's descriptor.
  if (auto const data = hvx::updater::ready_data_folder()) {
    // This comes before the routes are added, so it cannot take away a file that a request of this
    // run has just copied. ENOENT is the ordinary case of a folder that was never made; another
    // error is logged, and the endpoint still starts.
    int const error = hvx::platform::remove_entry_at(data.fd(), hvx::updater::data_folder_steps::updates.name);
    if (error != 0 && error != ENOENT) {
      hvx::util::log_error("[elevated] the updates folder [%s] cannot be removed: %s\n",
                           (data.path() / hvx::updater::data_folder_steps::updates.name).c_str(), std::strerror(error));
    }
  }
  add_set(paths::copy_file, member_handler(&elevated_endpoint_impl::on_copy_file),
          std::make_shared<hvx::protocol::util::Transfer>());
  add_set(paths::launch_installer, member_handler(&elevated_endpoint_impl::on_launch_installer),
          std::make_shared<hvx::protocol::updates::AppUpdate>());
  add_broadcast(paths::manage_events, nullptr);
  add_get(paths::get_events, member_handler(&elevated_endpoint_impl::on_get_events),
          std::make_shared<hvx::protocol::sentry::SentryGetEvents>());
  add_set(paths::remove_event, member_handler(&elevated_endpoint_impl::on_remove_event),
          std::make_shared<hvx::protocol::util::StringValue>());
}

// The routes are removed in the body, while platform_ and firmware_ still exist; the members are
// destroyed only after it, and the base class last.
elevated_endpoint_impl::~elevated_endpoint_impl() { remove_routes(); }

hvx::router::request::status elevated_endpoint_impl::on_copy_file(request_ptr r) {
  hvx::protocol::util::Transfer transfer;
  if (!r->get_payload(transfer)) return r->complete(Result::INVALID_ARG, copy_texts::wrong_format);
  // The copy is made on behalf of the user who sent the request, and its own code and text become
  // the answer when it fails.
  auto outcome = copy_verified_file(transfer, requesting_user(*r));
  if (outcome.code != Result::SUCCESS) return r->complete(outcome.code, outcome.text);
  return r->complete_success();
}

// The image is attached and its program checked before the answer, which
// tells a failure; the installation itself is not waited for.
hvx::router::request::status elevated_endpoint_impl::on_launch_installer(request_ptr r) {
  hvx::util::log_info("[elevated] launching installer\n");
  hvx::protocol::updates::AppUpdate update;
  if (!r->get_payload(update)) return r->complete(Result::INVALID_ARG, installer_texts::wrong_format);
  std::filesystem::path const name = update.installer_name();
  // Only a bare file name may be joined to the updates folder. "setup.dmg" passes; "../setup.dmg"
  // and "/tmp/setup.dmg" have a parent path. "." and ".." have none, so they are named here, and
  // an empty name would stand for the folder itself.
  if (name.has_parent_path() || name.empty() || name == "." || name == "..") {
    return r->complete(Result::FAULTED, installer_texts::name_is_path);
  }
  auto const installer = hvx::util::paths::updates_folder() / name;
  // A name ending in ".dmg" passes this check unread, because for an image the signature belongs
  // to the program inside; installer_runs::launch verifies that one after unpacking. Any other
  // installer is verified here, before the launch begins.
  if (!check_installer_signature(installer)) return r->complete(Result::FAULTED, installer_texts::not_signed);
  switch (platform_.launch_installer(update, installer)) {
    case launch_result::started:
      return r->complete_success();
    case launch_result::not_signed:
      return r->complete(Result::FAULTED, installer_texts::not_signed);
    case launch_result::no_program:
      return r->complete(Result::FAULTED, installer_texts::no_program);
    // An installation already under way and a failed start leave the switch and share the general
    // answer below. With no default label, a compiler that warns about unhandled enumerators
    // points here when launch_result grows.
    case launch_result::installation_runs:
    case launch_result::could_not_start:
      break;
  }
  return r->complete(Result::FAULTED, installer_texts::could_not_start);
}

hvx::router::request::status elevated_endpoint_impl::on_get_events(request_ptr r) {
  hvx::protocol::sentry::SentryGetEvents ask;
  if (!r->get_payload(ask)) return r->complete(Result::INVALID_ARG, sentry_texts::get_events_wrong_format);
  auto* store = hvx::sentry::updater_handler::instance();
  if (!store) return r->complete(Result::FAULTED, sentry_texts::get_events_no_store);
  // The source of new events is made from the folder named in the request together with the
  // requesting user, so the store knows for whom it reads.
  auto const data = hvx::sentry::peer_data_source(ask.new_events_data_dir(), requesting_user(*r));
  hvx::protocol::sentry::SentryEventsData events;
  // Only the id and the project name of each record go into the answer; an empty list is still a
  // success.
  for (auto const& record : store->get_events(ask.new_events_project_name(), data)) {
    auto* e = events.add_event();
    e->set_event_id(record.event_id);
    e->set_project_name(record.project_name);
  }
  return r->complete_success(events);
}

hvx::router::request::status elevated_endpoint_impl::on_remove_event(request_ptr r) {
  hvx::protocol::util::StringValue id;
  if (!r->get_payload(id)) return r->complete(Result::INVALID_ARG, sentry_texts::remove_event_wrong_format);
  auto* store = hvx::sentry::updater_handler::instance();
  if (!store) return r->complete(Result::FAULTED, sentry_texts::remove_event_no_store);
  // The store gets the requesting user along with the id. The answer carries no payload and says
  // only that the request reached the store.
  store->remove_event(id.value(), requesting_user(*r));
  return r->complete_success();
}

// Callers see only the service interface. They own the result, and destroying it is the whole
// shutdown: this one removes the routes, the one below releases the crash-event handler.
std::unique_ptr<hvx::updater::service> make_elevated_endpoint() { return std::make_unique<endpoint_service>(); }
std::unique_ptr<hvx::updater::service> make_crash_event_store() { return std::make_unique<crash_store_service>(); }

}  // namespace hvx::elevated
