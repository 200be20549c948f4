// Merging, removing and scanning assigned actions.
#include "agent/devices/vexo/common_options/queries.h"

#include "agent/actions/input/key_names.h"

namespace hvx::devices {

namespace {
// Looked for as a plain, case-sensitive substring anywhere in the candidate, not as a whole path
// component.
constexpr char translocation_folder[] = "AppTranslocation";
}  // namespace

// The order of the arguments matters: the candidate alone is tested for the moved folder, so
// swapping the two gives a different answer for a translocated copy.
bool is_same_application(const std::string& candidate, const std::string& profile) {
  if (candidate.find(translocation_folder) == std::string::npos) return candidate == profile;
  // A translocated copy runs from a random folder: only its bundle's name tells which
  // application it is. The name must be the profile's whole last component, so that
  // "Tool.app" does not take the profile of ".../MyTool.app".
  std::string trimmed = candidate;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // With the trailing slashes gone, the last slash marks the start of the bundle's name:
  // "/x/AppTranslocation/1F/d/Tool.app/" gives "Tool.app". Untrimmed, that path would give an
  // empty name.
  const auto slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty()) return false;
  const std::string suffix = "/" + name;
  // The size test comes first because the subtraction is unsigned and would wrap for a profile
  // shorter than the suffix. For "/Applications/Tool.app" (22 characters) and "/Tool.app" (9), the
  // comparison starts at 13.
  return profile.size() >= suffix.size() && profile.compare(profile.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace common_options {
namespace {

namespace proto = hvx::protocol::devices;

// Fills the gaps of the target through a table of member pointers, whose length N is deduced from
// the array. A slot that the target already has wins, even one that does nothing.
template <class Settings, class Slot, std::size_t N>
void complete(const std::optional<Settings>& source, std::optional<Settings>& target,
              std::optional<Slot> Settings::*const (&members)[N]) {
  if (!target) target.emplace();
  for (auto member : members) {
    if ((*target).*member) continue;
    (*target).*member = source && (*source).*member ? (*source).*member : Slot{};
  }
}

// Read by both merge_gestures and any_action_matches: a direction left out here would be neither
// completed nor scanned.
std::optional<slot_action> gestures_settings::*const gesture_slots[] = {
    &gestures_settings::left, &gestures_settings::right, &gestures_settings::up, &gestures_settings::down,
    &gestures_settings::click};

// The press kinds and gesture directions of the messages, in the order the records keep them.
using click_getter = const proto::MultiClickParams::Click& (proto::MultiClickParams::*)() const;
using click_editor = proto::MultiClickParams::Click* (proto::MultiClickParams::*)();
using click_has = bool (proto::MultiClickParams::*)() const;
using click_release = void (proto::MultiClickParams::*)();
// Protobuf gives each field accessors of its own, so a row of member pointers lets remove_presses
// treat the press kinds in one loop.
struct press_kind {
  click_has has;
  click_getter get;
  click_editor edit;
  click_release clear;
};
// The four pointers of a row must belong to the same field. The compiler can't tell a mixed row,
// since the signatures are the same for each kind.
const press_kind press_kinds[] = {
    {&proto::MultiClickParams::has_single_press, &proto::MultiClickParams::single_press,
     &proto::MultiClickParams::mutable_single_press, &proto::MultiClickParams::clear_single_press},
    {&proto::MultiClickParams::has_long_press, &proto::MultiClickParams::long_press,
     &proto::MultiClickParams::mutable_long_press, &proto::MultiClickParams::clear_long_press},
    {&proto::MultiClickParams::has_double_press, &proto::MultiClickParams::double_press,
     &proto::MultiClickParams::mutable_double_press, &proto::MultiClickParams::clear_double_press},
};

using gesture_has = bool (proto::GesturesParams::*)() const;
using gesture_release = void (proto::GesturesParams::*)();
// Needs no getter or editor, because a direction is removed whole and just its presence in the
// request counts.
struct direction {
  gesture_has has;
  gesture_release clear;
};
const direction directions[] = {
    {&proto::GesturesParams::has_left, &proto::GesturesParams::clear_left},
    {&proto::GesturesParams::has_right, &proto::GesturesParams::clear_right},
    {&proto::GesturesParams::has_up, &proto::GesturesParams::clear_up},
    {&proto::GesturesParams::has_down, &proto::GesturesParams::clear_down},
    {&proto::GesturesParams::has_click, &proto::GesturesParams::clear_click},
};

void remove_presses(const proto::MultiClickParams& request, proto::MultiClickParams& stored) {
  for (const auto& kind : press_kinds) {
    // The stored side is tested too, because the mutable accessor used below would create an empty
    // press where there was none.
    if (!(request.*kind.has)() || !(stored.*kind.has)()) continue;
    const auto& asked = (request.*kind.get)();
    // A request press with just an auto-repeat takes this branch. One with an action as well, or
    // with neither, clears the stored press whole.
    if (asked.has_auto_repeat() && !asked.has_action()) {
      // Only the auto-repeat goes; the stored press keeps its action.
      (stored.*kind.edit)()->clear_auto_repeat();
    } else {
      (stored.*kind.clear)();
    }
  }
}

// Clearing an absent direction does nothing, so the stored side needs no test here. The gesture id
// and the direction lock stay as they are.
void remove_directions(const proto::GesturesParams& request, proto::GesturesParams& stored) {
  for (const auto& d : directions) {
    if ((request.*d.has)()) (stored.*d.clear)();
  }
}

}  // namespace

void merge_gestures(const std::optional<gestures_settings>& source, std::optional<gestures_settings>& target) {
  complete(source, target, gesture_slots);
  // complete() has just made the target present, so the source is the one that still needs a
  // check.
  if (!target->is_direction_locked && source) target->is_direction_locked = source->is_direction_locked;
}

// Requests are applied in turn to the list as the earlier ones left it. With two stored configs of
// id 5, one whole-config request for 5 removes the first, and a second such request removes the
// other.
void remove_control_configs(const control_configs& request, control_configs* stored) {
  if (stored == nullptr || stored->empty()) return;
  for (const auto& asked : request) {
    int found = -1;
    for (int i = 0; i < stored->size(); ++i) {
      if ((*stored)[i].id() == asked.id()) {
        found = i;
        break;
      }
    }
    if (found < 0) continue;
    auto& config = *stored->Mutable(found);
    // Both sides must hold the same kind of parameters. A gestures request against a stored
    // multi-click config falls through to the last branch and removes the config whole.
    if (asked.has_multi_click_params() && config.has_multi_click_params()) {
      // The config stays in the list even when its last press goes.
      remove_presses(asked.multi_click_params(), *config.mutable_multi_click_params());
    } else if (asked.has_gestures_params() && config.has_gestures_params()) {
      remove_directions(asked.gestures_params(), *config.mutable_gestures_params());
    } else {
      // Later elements move down by one, which leaves the config reference and the index stale;
      // neither is used again, and the next request searches afresh.
      stored->DeleteSubrange(found, 1);
    }
  }
}

bool needs_provider(action_type type, const std::optional<keystroke_params>& keystroke) {
  switch (type) {
    case ACTION_MEETING:
    case ACTION_TOGGLE_MIC_MUTE:
    case ACTION_TOGGLE_CAMERA:
    case ACTION_GESTURE_VOLUME_CONTROL:
      return true;
    case ACTION_KEYSTROKE:
      // A keystroke action without its record has no keys to look at and counts as not needing the
      // provider.
      return keystroke && hvx::util::input::has_media_key(keystroke->keys);
    default:
      return false;
  }
}

// The unnamed keystroke parameter gives this function the signature of action_predicate, so that
// it can be passed to any_action_matches as needs_provider can.
bool needs_glarion(action_type type, const std::optional<keystroke_params>&) {
  switch (type) {
    case ACTION_GLARION:
    case ACTION_GLARION_CHANGE_EFFECT:
    case ACTION_START_PRESENTATION:
    case ACTION_STOP_PRESENTATION:
    case ACTION_BLANK_SCREEN:
      return true;
    default:
      return false;
  }
}

// The predicate must hold a callable: calling an empty std::function throws.
bool any_action_matches(const action_predicate& predicate, const control_actions& actions,
                        const std::optional<thumb_wheel_action>& thumb_wheel) {
  for (const auto& [id, state] : actions) {
    if (predicate(state.type, state.keystroke)) return true;
    // Nested records count only while the control's type selects them, so gestures left over under
    // another type are ignored.
    if (state.type == ACTION_GESTURE_KEYSTROKE && state.gestures) {
      for (auto member : gesture_slots) {
        const auto& slot = (*state.gestures).*member;
        if (slot && predicate(slot->type, slot->keystroke)) return true;
      }
    }
    if (state.type == ACTION_MULTI_CLICK && state.multi_click) {
      for (auto member : {&multi_click_settings::single_press, &multi_click_settings::long_press,
                          &multi_click_settings::double_press}) {
        const auto& press = (*state.multi_click).*member;
        if (press && predicate(press->type, press->keystroke)) return true;
      }
    }
  }
  // The wheel's own type is not offered to the predicate. Its keystrokes are presented as
  // ACTION_KEYSTROKE, the type under which needs_provider looks for media keys.
  if (thumb_wheel && thumb_wheel->type == ACTION_WHEEL_KEYSTROKE && thumb_wheel->keystrokes) {
    if (predicate(ACTION_KEYSTROKE, thumb_wheel->keystrokes->up)) return true;
    if (predicate(ACTION_KEYSTROKE, thumb_wheel->keystrokes->down)) return true;
  }
  return false;
}

std::vector<std::string> profile_names(const hvx::util::platform::application& app) { return {app.path}; }

}  // namespace common_options
}  // namespace hvx::devices
