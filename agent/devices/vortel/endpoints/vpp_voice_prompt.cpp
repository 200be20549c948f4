#include "agent/devices/vortel/endpoints/vpp_voice_prompt.h"

#include <optional>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/settings.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::LanguagePack;
using hvx::protocol::devices::LanguagePackList;
using hvx::protocol::updates::LanguageType;
namespace paths = vortel_endpoint_paths;

// The headset numbers its languages from 0: number n is language n + 1, for the eleven known.
constexpr int known_numbers = 11;

std::optional<LanguageType> language_of(int number) {
  if (number < 0 || number >= known_numbers) return std::nullopt;
  return static_cast<LanguageType>(number + 1);
}

std::optional<std::uint8_t> number_of(LanguageType language) {
  for (int n = 0; n < known_numbers; ++n) {
    if (language_of(n) == language) return static_cast<std::uint8_t>(n);
  }
  return std::nullopt;
}

}  // namespace

vpp_voice_prompt::vpp_voice_prompt(std::string id, std::string version_target, const vortelpp_nameplate& nameplate,
                                   hardware_device::IDevice* device, vortelpp::Feature0109iEarcon& feature,
                                   hvx::router::protobuf_responder& responder, action_fifo& worker,
                                   fw_update_setup* setup, const voice_prompt_services& services)
    : vortel_endpoint_frame(id, responder, worker), feature_(feature) {
  add_get(path(paths::language_pack_list), bind(&vpp_voice_prompt::available_list), nullptr);
  add_set(path(paths::language_pack_set), bind(&vpp_voice_prompt::set_language), payload<LanguagePack>());
  add_broadcast(path(paths::earcon_notification));
  feature_.subscribe([this](std::uint8_t number) { earcon_event_notification(number); });
  if (nameplate.prompt_languages.empty()) return;
  if (hvx::util::firmware_auto_update_enabled()) {
    for (const auto& code : nameplate.prompt_languages) {
      available_.add_language_pack_list()->set_language(services.language_type_from_code
                                                            ? services.language_type_from_code(code)
                                                            : hvx::protocol::updates::LANGUAGE_UNKNOWN);
    }
  }
  if (setup == nullptr || !services.controller.make_pipeline) return;
  controller_ = std::make_unique<lang_controller>(
      id, version_target, nameplate, device, worker, *setup, responder,
      [this](const LanguagePackList& list) { available_ = list; }, services.controller);
}

vpp_voice_prompt::~vpp_voice_prompt() {
  feature_.unsubscribe();
  controller_.reset();
}

LanguagePackList vpp_voice_prompt::current_list() const {
  LanguagePackList list = available_;
  for (auto language : installed_) {
    LanguagePack* entry = nullptr;
    for (auto& pack : *list.mutable_language_pack_list()) {
      if (pack.language() == language) {
        entry = &pack;
        break;
      }
    }
    if (entry == nullptr) {
      entry = list.add_language_pack_list();
      entry->set_language(language);
    }
    entry->set_installed(true);
    entry->set_selected(language == current_);
  }
  return list;
}

vpp_voice_prompt::status vpp_voice_prompt::available_list(request_ptr request) {
  std::vector<std::uint8_t> numbers;
  if (feature_.getSupportedLanguages(numbers)) {
    installed_.clear();
    for (auto n : numbers) {
      if (auto language = language_of(n)) installed_.push_back(*language);
    }
  } else {
    hvx::util::log_error("Get installed languages failed\n");
  }
  std::uint8_t current = 0;
  if (feature_.getLanguage(current)) {
    current_ = language_of(current).value_or(hvx::protocol::updates::LANGUAGE_UNKNOWN);
  } else {
    hvx::util::log_error("Get current language failed\n");
  }
  return request->complete_success(current_list());
}

vpp_voice_prompt::status vpp_voice_prompt::set_language(request_ptr request) {
  LanguagePack wanted;
  if (!request->get_payload(wanted))
    return request->complete(Result::INVALID_ARG, "wrong format of language pack request");
  const auto list = current_list();
  const LanguagePack* entry = nullptr;
  for (const auto& pack : list.language_pack_list()) {
    if (pack.language() == wanted.language()) {
      entry = &pack;
      break;
    }
  }
  if (entry == nullptr) return request->complete(Result::FAULTED, "Language not available");
  const LanguagePack pack = *entry;
  if (pack.installed()) {
    const auto number = number_of(pack.language());
    if (!number || !feature_.setLanguage(*number)) {
      return request->complete(Result::FAULTED, "Cannot set installed language");
    }
    return request->complete_success();
  }
  if (!controller_ || !controller_->request_language_pack(pack)) {
    return request->complete(Result::CONFLICT, "Another FWU in progress");
  }
  return request->complete_success();
}

void vpp_voice_prompt::earcon_event_notification(std::uint8_t number) {
  post([this, number] {
    const auto language = language_of(number);
    if (!language) return;
    LanguagePack message;
    message.set_language(*language);
    hvx::router::broadcast(path(paths::earcon_notification), message);
  });
}

}  // namespace hvx::devices
