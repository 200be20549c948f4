// The presenter highlight manager; see glarion_manager.h.
#include "agent/core/master/glarion_manager.h"

#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::master {
namespace {

using hvx::protocol::Result;
using hvx::protocol::graphics::GlarionCapabilities;
using hvx::protocol::graphics::GlarionPermission;
using hvx::protocol::graphics::GlarionQueryPermission;
using hvx::protocol::presentation::PresentationState;
using hvx::protocol::util::StringValue;
using hvx::router::request;

namespace texts {
constexpr char registration_format[] = "Glarion registration wrong format";
constexpr char already_registered[] = "Device is already registered";
constexpr char unregistration_format[] = "Glarion unregistration wrong format";
constexpr char not_registered[] = "Device not found in registered devices";
constexpr char permission_format[] = "Glarion Permission wrong format";
constexpr char permission_action[] = "Glarion Permission unknown action";
constexpr char presentation_format[] = "Presentation state wrong format";
}  // namespace texts

constexpr char provider_role[] = "glarion";

// The rows below are initialised by position, so the order of these fields must match them.
// secondary_color is read only when has_secondary is true.
struct effect_limits {
    float size_min, size_max, size_step, size_default;
    std::uint32_t color;
    bool has_secondary;
    std::uint32_t secondary_color;
};
constexpr effect_limits vignette{10, 80, 1, 40, 0xB2000000, false, 0};
constexpr effect_limits magnifier{10, 80, 1, 40, 0xFFFFFFFF, true, 0xFF000000};
constexpr effect_limits laser{1, 25, 1, 4, 0xFFFF0900, false, 0};

// The mutable_ accessors create the submessages they return. The secondary colour is therefore
// left absent, not zero, for an effect that has none. The underscore in set_default_ comes from
// protobuf, because "default" is a C++ keyword.
void fill(GlarionCapabilities::Effect& effect, effect_limits const& limits) {
    auto* size = effect.mutable_size();
    size->set_min(limits.size_min);
    size->set_max(limits.size_max);
    size->set_step(limits.size_step);
    size->set_default_(limits.size_default);
    effect.mutable_color()->set_default_(limits.color);
    if (limits.has_secondary) effect.mutable_secondary_color()->set_default_(limits.secondary_color);
}

}  // namespace

GlarionCapabilities glarion_capabilities() {
    GlarionCapabilities capabilities;
    fill(*capabilities.mutable_vignette(), vignette);
    fill(*capabilities.mutable_magnifier(), magnifier);
    fill(*capabilities.mutable_laser(), laser);
    return capabilities;
}

// These routes need no provider process. The presentation they keep track of is also read, and on
// the last unregistration cleared, by glarion_manager.
glarion_manager_base::glarion_manager_base() {
    add_get(paths::glarion_capabilities, member_handler(&glarion_manager_base::on_capabilities),
            std::make_shared<GlarionCapabilities>());
    add_subscribe(paths::glarion_presentation_update, member_handler(&glarion_manager_base::on_presentation_update));
    add_broadcast(paths::glarion_presentation_status, std::make_shared<PresentationState>());
}

request::status glarion_manager_base::on_capabilities(std::shared_ptr<request> r) {
    return r->complete_success(glarion_capabilities());
}

// Follows one presentation at a time, with process id 0 standing for none. If process 100 starts,
// it is stored and broadcast; a start from 200 is then ignored, as is the end of 200, since the
// ids differ. The end of 100 clears the state, and the next start is followed again. Ignored
// updates still complete with success.
request::status glarion_manager_base::on_presentation_update(std::shared_ptr<request> r) {
    PresentationState update;
    if (!r->get_payload(update)) return r->complete(Result::INVALID_ARG, texts::presentation_format);
    if (update.in_presentation()) {
        // Only the first presentation is followed until it ends.
        if (presentation.process_id() != 0) return r->complete_success();
        presentation = update;
    } else {
        if (update.process_id() != presentation.process_id()) return r->complete_success();
        presentation.Clear();
    }
    // Sends the update, not the stored state, which has just been cleared when the presentation
    // ended.
    hvx::router::broadcast(paths::glarion_presentation_status, update);
    return r->complete_success();
}

glarion_manager::glarion_manager(platform_queries queries_, hvx::provider_launcher launcher_)
    : queries(std::move(queries_)), launcher(std::move(launcher_)) {
    // Reads the member, since the parameter queries_ has been moved from. Without a query function
    // access counts as not granted. This is only the starting value: a permission broadcast by the
    // provider replaces it.
    screen_capture_allowed = queries.has_screen_capture_access && queries.has_screen_capture_access();
    using self = glarion_manager;
    add_set(paths::glarion_registration, member_handler(&self::on_registration), std::make_shared<StringValue>());
    add_set(paths::glarion_unregistration, member_handler(&self::on_unregistration), std::make_shared<StringValue>());
    // One handler serves both the GET from clients and the provider's broadcast; on_permission
    // tells them apart by the verb.
    auto const permission = member_handler(&self::on_permission);
    add_get(paths::glarion_permission, permission, std::make_shared<GlarionQueryPermission>());
    add_broadcast(paths::glarion_permission, nullptr);
    add_subscribe(paths::glarion_provider_permission, permission);
    add_set(paths::glarion_ipc_ready, member_handler(&self::on_ipc_ready), nullptr);
    add_subscribe(hvx::router::paths::client_connected, member_handler(&self::on_client_connected));
    add_subscribe(hvx::router::paths::client_disconnected, member_handler(&self::on_client_disconnected));
}

// Stops the provider while the manager's other members still exist; they are destroyed only after
// this body has run.
glarion_manager::~glarion_manager() {
    registered_devices.clear();
    link.reset();
}

// Serves the first registration and the relaunch after a lost client. Assignment alone would build
// the new link before destroying the old one, hence the separate reset.
void glarion_manager::launch_process() {
    link.reset();  // the previous provider stops before the next one starts
    link = std::make_unique<hvx::provider_link>(
        std::vector<std::string>{"-t", provider_role}, std::vector<std::string>{paths::glarion_prefix},
        [] { hvx::router::set(paths::glarion_ipc_ready); }, hvx::provider_link::project_type::glarion, launcher);
}

// Devices are kept by their identifier, and a second registration of the same one fails without
// touching the provider.
request::status glarion_manager::on_registration(request_ptr r) {
    StringValue device;
    if (!r->get_payload(device)) return r->complete(Result::INVALID_ARG, texts::registration_format);
    if (!registered_devices.insert(device.value()).second) {
        return r->complete(Result::FAULTED, texts::already_registered);
    }
    // Only the first device starts the provider; later ones share it.
    if (!link) launch_process();
    // A device registering in mid-presentation has missed the start, so the state is broadcast
    // again. Other subscribers to that path may see it twice.
    if (presentation.in_presentation()) hvx::router::broadcast(paths::glarion_presentation_status, presentation);
    return r->complete_success();
}

request::status glarion_manager::on_unregistration(request_ptr r) {
    StringValue device;
    if (!r->get_payload(device)) return r->complete(Result::INVALID_ARG, texts::unregistration_format);
    if (registered_devices.erase(device.value()) == 0) return r->complete(Result::FAULTED, texts::not_registered);
    // The provider runs only as long as some device is registered.
    if (registered_devices.empty()) link.reset();
    // With the provider gone, a presentation still under way is announced as ended. The broadcast
    // comes before Clear so that it still carries the process id; after Clear the id is 0 and a
    // new start can be followed. While other devices remain, link is set and the presentation is
    // left alone.
    if (!link && presentation.in_presentation()) {
        presentation.set_in_presentation(false);
        hvx::router::broadcast(paths::glarion_presentation_status, presentation);
        presentation.Clear();
    }
    return r->complete_success();
}

request::status glarion_manager::on_permission(request_ptr r) {
    if (r->is_get()) {
        GlarionQueryPermission query;
        if (!r->get_payload(query)) return r->complete(Result::INVALID_ARG, texts::permission_format);
        // The outcome of the prompt isn't awaited or read. The answer below is the last known
        // state, and a later change reaches clients through the broadcast.
        if (query.prompt() && queries.request_screen_capture_access) queries.request_screen_capture_access();
        GlarionPermission permission;
        permission.set_granted(screen_capture_allowed);
        return r->complete_success(permission);
    }
    // The provider's report, received on its own path, is remembered for later GETs and passed on
    // to clients under the manager's path.
    if (r->is_broadcast()) {
        GlarionPermission permission;
        if (!r->get_payload(permission)) return r->complete(Result::INVALID_ARG, texts::permission_format);
        screen_capture_allowed = permission.granted();
        hvx::router::broadcast(paths::glarion_permission, permission);
        return r->complete_success();
    }
    return r->complete(Result::INVALID_ARG, texts::permission_action);
}

// Second step of a chain: the link's callback leads here, this SET asks the provider for its
// permission, and its broadcast comes back through on_permission.
request::status glarion_manager::on_ipc_ready(request_ptr r) {
    // The provider answers by broadcasting its permission.
    hvx::router::set(paths::glarion_provider_permission);
    return r->complete_success();
}

// Relaunches the provider only on a connection that follows a disconnection, so an ordinary first
// connection does nothing. Several losses before it lead to a single relaunch. Without a link no
// provider was running, and only the flag is reset. The registered devices are kept throughout.
request::status glarion_manager::on_client_connected(request_ptr r) {
    if (client_lost) {
        client_lost = false;
        if (link) launch_process();
    }
    return r->complete_success();
}

// Only notes the loss; the running link is left as it is until the next connection.
request::status glarion_manager::on_client_disconnected(request_ptr r) {
    client_lost = true;
    return r->complete_success();
}

}  // namespace hvx::master
