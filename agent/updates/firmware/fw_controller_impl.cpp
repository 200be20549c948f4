// See fw_controller_impl.h.
#include "agent/updates/firmware/fw_controller_impl.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/provisioning.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "common/util/update_source.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::dfu::DfuStatus;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

// Manages firmware updates for one device: it fetches a manifest, compares it with the device's
// components, announces whether an update is available, and downloads and installs on request. The
// constructor registers the routes and, for most kinds, asks for the first manifest; the reply is
// posted to thread_ and ends in process_manifest. That keeps two copies, published_ with the
// versions as received and working_ with versions converted for comparison. Update requests first
// claim a task from the shared setup_, are answered at once, and do their work in a posted task.
// Posted tasks are tagged with this, so that the destructor can drop them.
std::string with_id(const char* format, const std::string& id) { return hvx::util::format_with_string(format, id); }

// Kinds 3 and 4 use the receiver's route names for update info, update and custom file.
bool is_receiver(std::int32_t kind) { return kind == 3 || kind == 4; }
// Of the two receiver kinds, only 3 relies on a manifest forwarded to it; kind 4 asks for its own
// like the other kinds.
bool waits_for_forwarded(std::int32_t kind) { return kind == 3; }

// Silent updates are allowed when there are no admin settings at all, and true is the fallback for
// the lookup, so it takes an explicit false to forbid them.
bool admin_allows_silent() {
  auto* admin = hvx::admin_settings::instance();
  return admin == nullptr || admin->get_bool(silent_update_setting, true);
}

std::string lower(const std::string& text) { return hvx::util::to_lower(text); }

}  // namespace

// The setup pointer is dereferenced here, so it must not be null; make_fw_controller_factory
// returns before this point when it is.
fw_controller_impl::fw_controller_impl(arguments args)
    : protobuf_responder(args.responder, false),
      config_(args.configuration),
      on_state_changed_(std::move(args.on_state_changed)),
      instance_id_(hvx::util::random_uuid()),
      provider_(args.provider),
      thread_(args.thread),
      setup_(*args.setup),
      silent_(std::move(args.silent)) {
  const bool receiver = is_receiver(config_.product_kind);
  info_path_ = with_id(receiver ? fw_routes::receiver_update_info : fw_routes::update_info, config_.device_id);
  update_path_ = with_id(receiver ? fw_routes::receiver_update : fw_routes::update, config_.device_id);
  custom_file_path_ = with_id(receiver ? fw_routes::receiver_custom_file : fw_routes::custom_file, config_.device_id);
  // No manifest has arrived yet, so upgrade checks fail and only pending checks can pass. This
  // first value is stored without notifying anyone.
  available_ = any_component_passes(false);
  pipeline_ = hvx::pipeline::create_firmware_pipeline(nullptr);

  // Turns a member function into a route callback. The callback holds a bare this, so the routes
  // must not be served once the controller is gone.
  auto bind = [this](hvx::router::request::status (fw_controller_impl::*handler)(request_ptr)) {
    return [this, handler](request_ptr r) { return (this->*handler)(std::move(r)); };
  };
  add_get(info_path_, bind(&fw_controller_impl::on_get_update_info), nullptr);
  add_broadcast(info_path_);
  add_set(update_path_, bind(&fw_controller_impl::on_dfu), nullptr);
  add_set(custom_file_path_, bind(&fw_controller_impl::on_dfu_from_custom_file),
          std::make_shared<hvx::protocol::util::File>());
  // A kind 3 controller gets its manifest through the forwarding route and does not listen for
  // update notifications; the others do the reverse.
  if (waits_for_forwarded(config_.product_kind)) {
    add_set(with_id(fw_routes::manifest_forwarded, config_.device_id), bind(&fw_controller_impl::on_manifest_forwarded),
            std::make_shared<hvx::protocol::devices::ManifestDownload>());
  } else {
    add_subscribe(fw_routes::update_notification, bind(&fw_controller_impl::on_update_notification),
                  std::make_shared<hvx::protocol::devices::DeviceIdUpdateList>());
  }
  // The route for the silent setting exists only when a silent updater was handed in.
  if (silent_) {
    add_get_set(with_id(fw_routes::silent_update, config_.device_id), bind(&fw_controller_impl::on_silent_fw_update),
                std::make_shared<hvx::protocol::util::BoolValue>());
  }
  add_broadcast(fw_routes::dfu_progress);
  // Comes last because the request needs pipeline_, and its answer broadcasts on the info route
  // added above.
  if (!waits_for_forwarded(config_.product_kind)) request_manifest(false, true, false);
}

fw_controller_impl::~fw_controller_impl() {
  // The order matters. The silent update goes first, since it was given a reference to pipeline_.
  // Then expiry_ and pipeline_ go, because their callbacks post tasks to thread_, and only after
  // them are the queued tasks dropped; the other way round, a late callback could queue a task for
  // a destroyed controller.
  if (silent_) stop_silent();
  expiry_.reset();
  pipeline_.reset();
  provider_.on_fw_availability_changed(config_.policy_key, update_path_, config_.key, false);
  thread_.drop_tasks(this);
  remove_all();
}

// --- checks ------------------------------------------------------------------------------

const hvx::pipeline::FirmwareComponent* fw_controller_impl::find_firmware(const std::string& name) const {
  // Names are compared without regard to case. The search is in working_, so versions found here
  // are already converted, and the returned pointer is good only until process_manifest replaces
  // that manifest.
  const auto wanted = lower(name);
  for (const auto& component : working_.components) {
    if (lower(component.name) == wanted) return &component;
  }
  return nullptr;
}

// Decides whether one component should be updated and, through out, from which file. An upgrade
// check compares versions: 1.2.0 on the device against 1.3.0 in the manifest passes, while equal
// versions pass only with always set. A pending check is about an image the device may already
// hold. Any other kind of check fails.
bool fw_controller_impl::passes_check(const component_entry& c, bool always, bool log, std::string* out) const {
  const auto* manifest = find_firmware(c.name);
  if (c.check == component_entry::upgrade_check) {
    // Even always cannot pass a component that is not updatable or that the manifest does not
    // list, as there would be nothing to install.
    if (c.state != component_entry::updatable || manifest == nullptr) return false;
    const bool upgrade = hvx::util::is_version_less(c.version, manifest->version);
    // The path is written before the result is known, so it means something only when the method
    // returns true.
    if (out != nullptr) *out = manifest->path;
    if (log) {
      log_info("Component check [%s] [%s]: version [%s], manifest version [%s], upgrade [%d], always update [%d]\n",
               config_.policy_key.c_str(), c.name.c_str(), c.version.c_str(), manifest->version.c_str(),
               upgrade ? 1 : 0, always ? 1 : 0);
    }
    return upgrade || always;
  }
  if (c.check == component_entry::pending_check) {
    // A pending image needs neither a manifest nor an updatable state.
    bool result = c.pending_in_device == 1 || always;
    if (c.state == component_entry::updatable && manifest != nullptr) {
      // The earlier result is kept by the "or", so a manifest that is not newer cannot cancel a
      // pending image.
      result = hvx::util::is_version_less(c.version, manifest->version) || result;
    }
    // This is the component's own configured path, not the manifest's. It may be empty, which
    // collect_files takes to mean that there is nothing to download.
    if (out != nullptr) *out = c.file_path;
    if (log) {
      log_info("Pending check [%s] [%s]: version [%s], manifest version [%s], pending [%d], result [%d], "
               "always update [%d]\n",
               config_.policy_key.c_str(), c.name.c_str(), c.version.c_str(),
               manifest != nullptr ? manifest->version.c_str() : "", c.pending_in_device, result ? 1 : 0,
               always ? 1 : 0);
    }
    return result;
  }
  return false;
}

bool fw_controller_impl::any_component_passes(bool log) const {
  const bool always = hvx::util::always_update_available();
  bool any = false;
  for (const auto& component : config_.components) {
    // The loop does not stop at the first match, so that with log set each component's check is
    // logged.
    if (passes_check(component, always, log, nullptr)) any = true;
  }
  return any;
}

void fw_controller_impl::refresh_availability() {
  const bool before = available_;
  available_ = any_component_passes(true);
  // Listeners hear of changes only; a new manifest that leaves the answer as it was stays quiet.
  if (available_ == before) return;
  // available_ already holds the new value here, so a callback that asks get_update_flags gets the
  // current state.
  if (on_state_changed_) on_state_changed_();
  provider_.on_fw_availability_changed(config_.policy_key, update_path_, config_.key, available_);
}

// --- the device family's operations -------------------------------------------------------

void fw_controller_impl::get_update_flags(bool& available, bool& critical, bool& in_progress) const {
  available = available_;
  // A critical manifest counts only while an update is available; once its version is installed,
  // the flag reads false.
  critical = available_ && published_.critical;
  in_progress = in_progress_;
}

void fw_controller_impl::on_component_arrival(const component_entry& component) {
  // The name must match exactly here, case included, unlike in the manifest lookups. An unknown
  // name is logged and not added to the list.
  auto found = std::find_if(config_.components.begin(), config_.components.end(),
                            [&](const component_entry& c) { return c.name == component.name; });
  if (found == config_.components.end()) {
    log_error("Unknown component arrival [%s]\n", component.name.c_str());
    return;
  }
  *found = component;
  refresh_availability();
}

void fw_controller_impl::on_component_removal(const std::string& name) {
  auto found = std::find_if(config_.components.begin(), config_.components.end(),
                            [&](const component_entry& c) { return c.name == name; });
  if (found == config_.components.end()) return;
  // The entry stays in the list and is only marked absent, so that a later arrival can still find
  // it by name.
  found->state = component_entry::absent;
  refresh_availability();
}

void fw_controller_impl::set_device_address(const std::string& address) {
  for (auto& component : config_.components) component.device_address = address;
}

// --- manifests -----------------------------------------------------------------------------

void fw_controller_impl::request_manifest(bool clear_cache, bool use_policy, bool skip_cache) {
  // Without a product there is nothing to ask for, so no request is made.
  if (config_.product.empty()) return;
  std::string target;
  // The policy decides the version only if the caller wants it, no update channel is configured
  // and the policy mode is 1. Otherwise target stays empty and the request goes out without one.
  if (use_policy && !hvx::util::update_source::firmware().channel_configured() && config_.policy_mode == 1) {
    // As long as the policy has no target, nothing is requested and the manifest already held
    // stays in force.
    if (!provider_.get_policy_target(config_.policy_key, target)) {
      log_info("Awaiting policy for [%s]\n", config_.display_name.c_str());
      return;
    }
  }
  // The request is skipped only for a single-component device that forwards nothing and whose
  // target is not newer: target 2.1.0 with 2.1.0 on board needs no manifest. With several
  // components it is always made, because config_.version alone cannot tell whether each of them
  // is current.
  const bool ask = target.empty() || config_.forward_manifest || config_.components.size() != 1 ||
                   hvx::util::is_version_less(config_.version, target);
  if (!ask) {
    log_info("Target FW [%s] is not newer than onboard FW [%s]\n", target.c_str(), config_.version.c_str());
    // An empty manifest takes the normal path, so an update offered earlier is withdrawn.
    on_manifest(info{}, hvx::pipeline::memory_download{});
    return;
  }
  // Either pointer may be null, which counts as a failed download. The contents are copied because
  // the posted task runs after this callback has returned. After a failure the copies stay empty,
  // and the task treats them as a manifest without firmware.
  auto done = [this](const info* manifest, const hvx::pipeline::memory_download* download) {
    info copy;
    hvx::pipeline::memory_download download_copy;
    if (manifest != nullptr && download != nullptr) {
      copy = *manifest;
      download_copy = *download;
    } else {
      log_warn("Download of firmware manifest failed\n");
    }
    thread_.post_task([this, copy, download_copy] { on_manifest(copy, download_copy); }, this);
  };
  pipeline_->download_manifest(target, config_.product, config_.version, config_.serial_number, config_.build_type,
                               done, clear_cache, skip_cache);
}

void fw_controller_impl::on_manifest(const info& manifest, const hvx::pipeline::memory_download& download) {
  // Forwarding comes before the check of update_mode, so a device that does not update itself can
  // still pass the manifest on. The raw answer is sent, code, headers and body, and
  // on_manifest_forwarded parses it again.
  if (config_.forward_manifest) {
    hvx::protocol::devices::ManifestDownload forwarded;
    forwarded.set_http_code(download.code);
    forwarded.set_headers(download.headers);
    forwarded.set_body(download.content);
    forwarded.set_product(config_.product);
    hvx::router::set(with_id(fw_routes::manifest_forwarded, config_.device_id), forwarded);
  }
  if (config_.update_mode != 0) {
    process_manifest(manifest);
  } else {
    log_info("Ignoring FW manifest, FWU not supported %s\n", config_.display_name.c_str());
  }
}

void fw_controller_impl::process_manifest(const info& manifest) {
  // Clearing both copies makes upgrade checks fail from now on; a pending image in the device can
  // still count as available.
  if (manifest.components.empty()) {
    log_info("No FW for [%s]\n", config_.policy_key.c_str());
    published_ = info{};
    working_ = info{};
    if (silent_) stop_silent();
  } else {
    // The copy keeps the order of the components, and the search for the release version below
    // relies on that when it uses one index for both manifests.
    info converted = manifest;
    for (auto& component : converted.components) {
      const auto name = lower(component.name);
      auto found = std::find_if(config_.components.begin(), config_.components.end(),
                                [&](const component_entry& c) { return lower(c.name) == name; });
      // Only components marked as having hexadecimal versions are converted; one the device does
      // not know keeps its version as received.
      if (found != config_.components.end() && found->hex_version == 1) {
        component.version = hvx::util::hex_version_to_decimal(component.version);
      }
    }
    std::string release;
    std::string converted_release;
    // If the index is out of range or the manifest lacks the main component, both strings stay
    // empty and the version check below rejects the manifest.
    if (config_.main_component < config_.components.size()) {
      const auto main = lower(config_.components[config_.main_component].name);
      for (std::size_t i = 0; i < manifest.components.size(); ++i) {
        if (lower(manifest.components[i].name) != main) continue;
        release = manifest.components[i].version;
        converted_release = converted.components[i].version;
        break;
      }
    }
    log_info("Use component version as release version: %s\n", release.c_str());
    int parts[3] = {0, 0, 0};
    // Three numbers are required: "1.4.14" yields 3 and passes, "1.4" yields 2, and an empty
    // string yields a negative result. A rejected manifest returns before anything is stored, so
    // the previous one stays in force.
    if (std::sscanf(converted_release.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]) < 3) {
      log_error("Unrecognized release version: %s\n", converted_release.c_str());
      return;
    }
    // Clients are shown the versions as the manifest wrote them, while the checks use the
    // converted ones.
    published_ = manifest;
    published_.version = release;
    working_ = converted;
    working_.version = converted_release;
    // Each accepted manifest replaces the previous expiry handler. On expiry, a new request is
    // posted that skips the cache.
    expiry_ = hvx::updates::create_expiration_handler(
        manifest.expires,
        [this] { thread_.post_task([this] { request_manifest(false, true, true); }, this); }, pacing_);
    // Comes after working_ is set, because a silent update picks its components from it.
    init_silent_fwu();
  }
  // Both branches arrive here, so clients also learn when an offer has been withdrawn.
  hvx::router::broadcast(info_path_, hvx::pipeline::to_firmware_new_info(published_));
  refresh_availability();
}

// --- routes ---------------------------------------------------------------------------------

hvx::router::request::status fw_controller_impl::on_get_update_info(request_ptr r) {
  return r->complete_success(hvx::pipeline::to_firmware_new_info(published_));
}

// Claims the update slot in setup_ for this controller. An empty result means that another update
// holds it and that the request has already been answered with CONFLICT, so the caller must not
// complete it again.
std::optional<fwu_task> fw_controller_impl::admit(request_ptr r, std::int64_t request_id) {
  fwu_task task;
  task.name = id();
  // The name and this owner id are what finish_update and stop_silent later pass to end_task to
  // name the task.
  task.owner_id = instance_id_;
  task.request_id = request_id;
  // The ids of components that ask for it go into the task before it is submitted.
  for (const auto& component : config_.components) {
    if (component.hold_arrival) task.held_ids.push_back(component.usb_ids);
  }
  if (!setup_.run_task(task)) {
    r->complete(Result::CONFLICT, fw_texts::another_update);
    return std::nullopt;
  }
  return task;
}

hvx::router::request::status fw_controller_impl::on_dfu(request_ptr r) {
  // admit has already replied, so 0 is returned instead of a second answer.
  if (!admit(r, static_cast<std::int64_t>(r->id()))) return 0;
  // The work is posted and the request answered at once. Success here means that the update was
  // accepted; how it goes is reported through the progress broadcasts.
  thread_.post_task([this] { update_task(); }, this);
  return r->complete_success();
}

hvx::router::request::status fw_controller_impl::on_dfu_from_custom_file(request_ptr r) {
  hvx::protocol::util::File file;
  // The payload is checked before admit, so a malformed request does not claim the update slot.
  if (!r->get_payload(file)) return r->complete(Result::INVALID_ARG, fw_texts::wrong_custom_file);
  if (!admit(r, -1)) return 0;
  // The path is copied into the task because the message it comes from is gone by the time the
  // task runs.
  thread_.post_task([this, path = file.path()] { custom_file_task(path); }, this);
  return r->complete_success();
}

hvx::router::request::status fw_controller_impl::on_manifest_forwarded(request_ptr r) {
  hvx::protocol::devices::ManifestDownload forwarded;
  if (!r->get_payload(forwarded)) return r->complete(Result::INVALID_ARG, fw_texts::wrong_forwarded_manifest);
  // A manifest for another product is dropped, unless the update mode is 6, and one for this
  // device's own product is requested instead, without consulting the policy.
  if (forwarded.product() != config_.product && config_.update_mode != 6) {
    log_info("Cross-pairing detected [%s]\n", config_.device_id.c_str());
    request_manifest(false, false, false);
    return r->complete_success();
  }
  hvx::pipeline::memory_download download;
  download.code = forwarded.http_code();
  download.headers = forwarded.headers();
  download.content = forwarded.body();
  info manifest;
  // A forwarded answer that cannot be parsed is treated as a manifest without components, which
  // withdraws any earlier offer.
  if (!pipeline_->process_manifest(download, &manifest)) manifest = info{};
  process_manifest(manifest);
  return r->complete_success();
}

hvx::router::request::status fw_controller_impl::on_update_notification(request_ptr r) {
  log_info("Device FW update check notification [%s]\n", config_.device_id.c_str());
  hvx::protocol::devices::DeviceIdUpdateList list;
  if (!r->get_payload(list)) return r->complete(Result::INVALID_ARG, fw_texts::wrong_update_list);
  // A list with ids concerns only the devices named in it, and those clear the cache before
  // asking. An empty list is addressed to managed devices, which ask with the cache intact.
  if (list.id_list_size() > 0) {
    if (std::find(list.id_list().begin(), list.id_list().end(), config_.device_id) != list.id_list().end()) {
      request_manifest(true, true, false);
    }
  } else if (config_.managed) {
    request_manifest(false, true, false);
  }
  return r->complete_success();
}

bool fw_controller_impl::silent_setting() const {
  device_settings::setting_value value;
  // Silent updates are on by default: a missing or unset value reads as true. A stored value that
  // is not a boolean reads as false.
  if (!device_settings::get_value(config_.key, silent_update_setting, value)) return true;
  if (value.value_case() == device_settings::setting_value::VALUE_NOT_SET) return true;
  return value.value_case() == device_settings::setting_value::kBoolValue && value.bool_value();
}

hvx::router::request::status fw_controller_impl::on_silent_fw_update(request_ptr r) {
  // Control is refused when a managed device is provisioned, because init_silent_fwu then ignores
  // this setting anyway.
  if (!silent_ || !admin_allows_silent() || (config_.managed && provider_.is_provisioned())) {
    return r->complete(Result::CONFLICT, fw_texts::no_silent_control);
  }
  if (r->is_get()) {
    hvx::protocol::util::BoolValue value;
    value.set_value(silent_setting());
    return r->complete_success(value);
  }
  hvx::protocol::util::BoolValue wanted;
  if (!r->get_payload(wanted)) return r->complete(Result::INVALID_ARG, fw_texts::wrong_silent_request);
  // Read before the new value is stored, so that only a real change starts or stops anything;
  // setting the same value again leaves a running silent update alone.
  const bool before = silent_setting();
  device_settings::set_bool(config_.key, silent_update_setting, wanted.value());
  if (before && !wanted.value()) {
    log_info("disabling silent fw update\n");
    stop_silent();
  } else if (!before && wanted.value()) {
    log_info("enabling silent fw update\n");
    init_silent_fwu();
  }
  return r->complete_success();
}

// --- updates ---------------------------------------------------------------------------------

std::vector<fw_controller::component_entry> fw_controller_impl::select_components() const {
  // Builds the list in configuration order. If component A passes and requires the next one, B is
  // checked as if always were set, so B is included even when its version is current. If B still
  // cannot pass, for instance because it is absent, the result is empty and A is not updated
  // either.
  const bool always = hvx::util::always_update_available();
  bool carry = false;
  std::vector<component_entry> list;
  for (const auto& component : config_.components) {
    std::string path;
    if (passes_check(component, carry || always, false, &path)) {
      log_info("Including update for component: %s\n", component.name.c_str());
      auto chosen = component;
      chosen.file_path = path;
      list.push_back(std::move(chosen));
      // Taken from the component just included, so a chain goes on only as long as each member
      // requires the next.
      carry = component.requires_next;
    } else if (carry) {
      log_error("Required component not available\n");
      return {};
    } else {
      log_info("Excluding update for component: %s\n", component.name.c_str());
    }
  }
  return list;
}

std::vector<hvx::pipeline::FirmwareComponent> fw_controller_impl::collect_files(
    const std::vector<component_entry>& list) const {
  std::vector<hvx::pipeline::FirmwareComponent> files;
  // The result can be shorter than the list, or empty when the images are already in the device;
  // update_task then skips the download.
  for (const auto& component : list) {
    if (component.file_path.empty()) continue;  // an image already in the device
    if (const auto* manifest = find_firmware(component.name)) {
      files.push_back(*manifest);
    } else {
      log_error("No firmware in the manifest for component [%s]\n", component.name.c_str());
    }
  }
  return files;
}

std::vector<fw_controller::component_entry> fw_controller_impl::choose_custom_file_components(
    const std::string& path) const {
  // Only the file name counts, without folder or extension and in lower case, as it is compared
  // with prefixes that are lowered too.
  const auto stem = lower(std::filesystem::path(path).stem().string());
  for (const auto& component : config_.components) {
    for (const auto& prefix : component.file_prefixes) {
      if (!hvx::util::starts_with(stem, lower(prefix))) continue;
      // The first matching prefix settles the matter. If its component is absent the update is
      // refused, and neither later components nor the fallbacks below are tried.
      if (component.state != component_entry::absent) return {component};
      log_error("FW update for this component is disabled [%s]\n", stem.c_str());
      return {};
    }
  }
  // Reached only when no prefix matched the file name.
  if (config_.custom_file_updates_all) {
    log_info("Using the file to update all components\n");
    return config_.components;
  }
  log_info("Using the file to update the main component\n");
  if (config_.main_component >= config_.components.size()) return {};
  return {config_.components[config_.main_component]};
}

bool fw_controller_impl::run_update(const std::vector<component_entry>& list) {
  enter_fwu_message message;
  message.device_id = config_.device_id;
  message.mode = enter_fwu_message::agent_update;
  // Files are passed on in the order of the list, which keeps a component ahead of the one it
  // requires next.
  for (const auto& component : list) {
    message.files.push_back({component.file_path, component.device_address, component.executable, component.weight});
  }
  // On false the caller has to end the update with finish_update; on true, in_progress_ stays set
  // after the task returns.
  return thread_.enter_fwu(message);
}

void fw_controller_impl::broadcast_status(int step, float percent) const {
  DfuStatus status;
  status.set_device_id(config_.device_id);
  status.set_percent(percent);
  status.set_step(static_cast<DfuStatus::Step>(step));
  hvx::router::broadcast(fw_routes::dfu_progress, status);
}

void fw_controller_impl::finish_update(int step) {
  // The final status goes out first. The flag is cleared before the callback, so that
  // get_update_flags already reports no update in progress, and the slot is released last, so that
  // no new update is admitted while this one is still being wound up.
  broadcast_status(step, 100);
  in_progress_ = false;
  if (on_state_changed_) on_state_changed_();
  setup_.end_task(id(), false, instance_id_, false);
}

void fw_controller_impl::update_task() {
  in_progress_ = true;
  if (on_state_changed_) on_state_changed_();
  // The choice is made when the task runs, not when the request came in, so it reflects any
  // manifest or component change in between.
  const auto list = select_components();
  if (list.empty()) {
    // Nothing to install: the device never enters update mode for it.
    finish_update(DfuStatus::DFU_FAILED);
    return;
  }
  const auto files = collect_files(list);
  // When the list needs no files, neither download status is broadcast and the update goes
  // straight to installation.
  if (!files.empty()) {
    broadcast_status(DfuStatus::DOWNLOADING, 0);
    if (!pipeline_->download_binary(files)) {
      finish_update(DfuStatus::DOWNLOAD_FAILED);
      return;
    }
    broadcast_status(DfuStatus::DOWNLOADED, 100);
  }
  if (!run_update(list)) finish_update(DfuStatus::DFU_FAILED);
}

void fw_controller_impl::custom_file_task(const std::string& path) {
  in_progress_ = true;
  if (on_state_changed_) on_state_changed_();
  std::vector<component_entry> list;
  // A device with a single component takes the file whatever its name is; prefixes matter only
  // when there is a choice.
  if (config_.components.size() == 1) {
    list = config_.components;
  } else if (config_.components.empty()) {
    log_error("No components found [%s]\n", config_.product.c_str());
  } else {
    list = choose_custom_file_components(path);
  }
  // The given file replaces the configured path in these copies only, not in config_.
  for (auto& component : list) component.file_path = path;
  if (list.empty() || !run_update(list)) finish_update(DfuStatus::DFU_FAILED);
}

// --- background updates ---------------------------------------------------------------------

void fw_controller_impl::stop_silent() {
  // Needs silent_ to be set, which each caller checks first. The last argument is true here and
  // false in finish_update, which ends ordinary updates.
  setup_.end_task(id(), false, instance_id_, true);
  silent_->stop();
}

void fw_controller_impl::init_silent_fwu() {
  if (!silent_) return;
  // The old silent update is stopped before the checks, so that it also ends when silent updates
  // are no longer allowed.
  stop_silent();
  if (!admin_allows_silent()) return;
  // On a managed and provisioned device the user's own setting is not consulted; elsewhere it
  // decides.
  if (!((config_.managed && provider_.is_provisioned()) || silent_setting())) return;
  silent_->init([this] {
    // The files are chosen when this callback runs, so a manifest that has arrived since then is
    // taken into account.
    const auto files = collect_files(select_components());
    // A silent update handles exactly one file: with none, or with two or more, it does not start.
    if (files.size() != 1) {
      log_info("No FW for silent update\n");
      return;
    }
    fwu_task task;
    task.name = id();
    task.owner_id = instance_id_;
    task.silent = true;
    // The pipeline and the silent updater are lent by reference, which is why the destructor stops
    // the silent update before it releases the pipeline.
    if (!setup_.run_silent_task(task, files.front(), *pipeline_, *silent_)) {
      log_info("Silent FWU not possible, another FWU in progress\n");
    }
  });
}

fw_controller_factory make_fw_controller_factory() {
  return [](fw_controller::arguments args) -> std::unique_ptr<fw_controller> {
    // The constructor dereferences the setup, so a null one has to be caught here. The caller then
    // gets no controller and must be ready for a null result.
    if (args.setup == nullptr) {
      log_error("No firmware-update setup: no firmware controller for [%s]\n", args.configuration.device_id.c_str());
      return nullptr;
    }
    return std::make_unique<fw_controller_impl>(std::move(args));
  };
}

}  // namespace hvx::devices
