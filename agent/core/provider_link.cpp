// The provider process link and its restart rule.
#include "agent/core/provider_link.h"

#include "agent/updates/crash/crash_files.h"

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/util.pb.h"

#include <mutex>

namespace hvx {

// --- launcher -----------------------------------------------------------------

namespace {

// Starts a provider process through a launcher, puts its routes into the router and replaces the
// process after its connection closes. A close goes from provider_endpoint_ipc to
// on_provider_closed, where the recoverer schedules a delayed job; that job runs recover, which
// drops endpoint and port and builds new ones. recovery_lock_ guards the recoverer, process_lock_
// the port and the endpoint. The standard factory has to be set before standard() is called, or
// that launcher starts nothing.
std::mutex standard_factory_mutex;
provider_launcher::port_factory standard_factory;

}  // namespace

void provider_launcher::set_standard_port_factory(port_factory factory) {
    std::lock_guard guard(standard_factory_mutex);
    standard_factory = std::move(factory);
}

provider_launcher provider_launcher::standard() {
    provider_launcher launcher;
    {
        std::lock_guard guard(standard_factory_mutex);
        launcher.start_process = standard_factory;
    }
    launcher.executable = util::paths::provider_executable();
    launcher.now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    launcher.schedule = [](std::function<void()> action, std::chrono::seconds delay) {
        return hvx::util::start_async_job(std::move(action), delay);
    };
    return launcher;
}

// --- recoverer ----------------------------------------------------------------

recoverer::recoverer(std::function<void()> action, provider_launcher::clock now, provider_launcher::scheduler schedule)
    : action_(std::move(action)), now_(std::move(now)), schedule_(std::move(schedule)) {}

recoverer::~recoverer() {
    job_.reset();
    action_ = nullptr;
}

void recoverer::schedule_recovery() {
    if (!action_) return;
    auto const now = now_();
    std::chrono::seconds delay = quick_delay;
    // The gap runs from one call to the next: calls at 1000 and 4600 stay in one series, while
    // 4601 would begin a new one. A clock set back makes last_ the larger value and keeps the
    // series too.
    if (last_ < now && now - last_ > series_gap) {
        count_ = 0;
    } else if (count_ >= quick_restarts) {
        // Counts 0 to 4 keep the quick delay; the sixth call of a series finds count_ at 5 and
        // waits 60 s, as do those after it.
        delay = slow_delay;
    }
    ++count_;
    last_ = now;
    // The pending job, if any, is replaced and so cancelled.
    job_ = schedule_(action_, delay);
}

// --- provider endpoint ----------------------------------------------------------

provider_endpoint_ipc::provider_endpoint_ipc(hvx::ipc::server_port& port, std::function<void()> on_closed,
                                             std::function<void()> on_ready, std::vector<std::string> route_prefixes)
    : endpoint_ipc(nullptr, [this](hvx::protocol::Routes const& routes) { on_provider_routes(routes); }, nullptr,
                   true),
      route_prefixes_(std::move(route_prefixes)),
      on_closed_(std::move(on_closed)),
      on_ready_(std::move(on_ready)) {
    auto owned = std::make_unique<hvx::router::server_endpoint_port>(port);
    port_ = owned.get();
    set_port(std::move(owned));
    // Started last, so that the observer calls find the port set and the callbacks in place.
    port_->start(*this);
}

provider_endpoint_ipc::~provider_endpoint_ipc() {
    // Raised before the port stops, so that a close caused by this destructor asks for no restart.
    // The router's record holds a plain pointer to this object, hence the removal of the routes
    // below.
    stopping_ = true;
    port_->stop();
    if (auto* r = hvx::router::router::instance()) r->remove_remote_routes(this);
    on_closed_ = nullptr;
    on_ready_ = nullptr;
}

void provider_endpoint_ipc::on_connection_opened(std::shared_ptr<hvx::ipc::generic_connection>, std::uint32_t) {
    on_client_connected();
    request_remote_routes();
}

void provider_endpoint_ipc::on_data(std::shared_ptr<hvx::ipc::generic_connection>, std::string const& text) {
    endpoint_ipc::on_data(text);
}

void provider_endpoint_ipc::on_connection_closed(std::shared_ptr<hvx::ipc::generic_connection>) {
    on_port_closed();
    // Ends in provider_link::on_provider_closed, which only schedules a job; destroying this
    // endpoint right here would run its destructor inside its own callback.
    if (!stopping_ && on_closed_) on_closed_();
}

void provider_endpoint_ipc::on_provider_routes(hvx::protocol::Routes const& routes) {
    if (auto* r = hvx::router::router::instance()) {
        auto record = std::make_unique<hvx::router::remote_routes>();
        record->endpoint = this;
        record->prefixes = route_prefixes_;
        record->routes = routes;
        r->add_remote_routes(std::move(record));
    }
    finish_remote_initialization();
    // Runs again after a restart, once the new process has sent its routes, so the handler must
    // bear repeated calls.
    if (on_ready_) on_ready_();
}

// --- provider link --------------------------------------------------------------

std::string provider_link::program_name(project_type project) {
    // The number is carried over unchanged, so 2 and 3 must mean the same projects in both enums.
    return hvx::sentry::project_name(static_cast<hvx::sentry::project_type>(project));
}

provider_link::provider_link(std::vector<std::string> arguments, std::vector<std::string> route_prefixes,
                             std::function<void()> on_ready, project_type project, provider_launcher launcher)
    : arguments_(std::move(arguments)),
      route_prefixes_(std::move(route_prefixes)),
      on_ready_(std::move(on_ready)),
      project_(project),
      launcher_(std::move(launcher)) {
    std::lock_guard process(process_lock_);
    create_port();
    // With no endpoint no close can be reported, so a link whose first start fails needs no
    // recoverer and stays empty.
    if (!port_) return;
    {
        // The recoverer exists before the endpoint, whose port may report a close as soon as it
        // starts.
        std::lock_guard recovery(recovery_lock_);
        recoverer_ = std::make_unique<recoverer>([this] { recover(); }, launcher_.now, launcher_.schedule);
    }
    create_endpoint_ipc();
}

provider_link::~provider_link() {
    {
        std::lock_guard recovery(recovery_lock_);
        // Done before process_lock_ is taken: the reset waits for a running recover(), which needs
        // that lock itself.
        recoverer_.reset();
    }
    std::lock_guard process(process_lock_);
    // The endpoint works on a reference to the port and stops it while being destroyed, so it goes
    // first.
    endpoint_.reset();
    port_.reset();
}

void provider_link::create_port() {
    if (!launcher_.start_process) {
        hvx::util::log_error("Failed to create subprocess [%s]\n", launcher_.executable.c_str());
        return;
    }
    port_ = launcher_.start_process(launcher_.executable, arguments_);
}

void provider_link::create_endpoint_ipc() {
    endpoint_ = std::make_unique<provider_endpoint_ipc>(*port_, [this] { on_provider_closed(); }, on_ready_,
                                                        route_prefixes_);
}

void provider_link::on_provider_closed() {
    std::lock_guard recovery(recovery_lock_);
    if (!recoverer_) {
        hvx::util::log_warn("Provider process recovery not needed\n");
        return;
    }
    // The role's log goes with its crash report.
    hvx::sentry::preserve_crash_log(static_cast<hvx::sentry::project_type>(project_));
    recoverer_->schedule_recovery();
}

void provider_link::recover() {
    hvx::protocol::util::StringValue program;
    program.set_value(program_name(project_));
    // Sent before process_lock_ is taken, so the broadcast is not made under the lock; it goes out
    // even if the check below ends the recovery.
    hvx::router::broadcast(manage_events_path, program);

    std::lock_guard process(process_lock_);
    hvx::util::log_info("Recreating provider process\n");
    if (!endpoint_) {
        hvx::util::log_warn("No provider process\n");
        return;
    }
    endpoint_.reset();
    port_.reset();
    create_port();
    if (port_) create_endpoint_ipc();
}

}  // namespace hvx
