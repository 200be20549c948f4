// The actions assigned to a keyboard's keys or a mouse's buttons in the stored and exchanged
// options messages: one ControlConfig per control id. A keyboard's configurations carry no
// gesture or highlight parameters; a mouse's and a presenter's carry both.
#pragma once

#include <cstdint>

#include "agent/devices/vexo/common_options/queries.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

enum class config_kinds { keyboard, mouse, presenter };

// Applies the configurations in order onto the actions: one with an action whose type converts
// replaces the control's entry, one whose type does not convert changes nothing, one without
// an action erases the control.
void from_proto_control_configs(const common_options::control_configs& configs, config_kinds kinds,
                                common_options::control_actions& actions);

// Writes each action whose type converts into the configuration of its id (appended when
// missing). A multi-click (or, for a mouse, gesture) configuration of the same click (gesture)
// id keeps the slots the action does not hold; otherwise the parameters are replaced.
void to_proto_control_configs(const common_options::control_actions& actions, config_kinds kinds,
                              common_options::control_configs& configs);

// Fills the target's gaps from the source: a control it lacks is copied; a gesture keystroke
// takes the slots it lacks, a multi-click the presses it lacks, and a highlight the values it
// lacks from a highlight of the source; other actions stay.
void complete_control_actions(const common_options::control_actions& source, common_options::control_actions& target);

}  // namespace hvx::devices
