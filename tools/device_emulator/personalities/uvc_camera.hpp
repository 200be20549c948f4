// The emulated UVC camera: its video-control interface answers every class request the
// camera library sends (GET_INFO, GET_LEN, GET_MIN/MAX/RES/DEF/CUR, SET_CUR) from a
// stateful table of controls in the scenario entry, with stalls and errors injected
// per control and request.
//
// Scenario entry (kind "usb", personality "uvc_camera"): the usual USB members, with the
// video-control interface's class-specific descriptors as its "extra", and
//   "uvc": {"interface": 0, "controls": [
//     {"unit": 10, "selector": 1, "length": 4, "info": 3,
//      "cur": "hex", "min": "hex", "max": "hex", "res": "hex", "def": "hex",
//      "len": 64,                       // GET_LEN answer; default: length
//      "stall": ["GET_MAX"], "error": ["SET_CUR"],
//      "on_set": [{"data": "hex", "unit": 10, "selector": 2, "cur": "hex"}]}]}
// A SET_CUR stores the sent bytes as "cur" and, when they equal an "on_set" entry's
// data, sets that entry's control's current value (command and result pairs).
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "personalities/usb_generic.hpp"

namespace hvx::emulator {

class uvc_camera : public usb_generic {
 public:
  explicit uvc_camera(const nlohmann::json& spec);

 protected:
  std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& setup,
                                              const bytes& out_data) override;
  // The current value of a control of the table; null for a control it does not have.
  const bytes* current_value(int unit, int selector) const;

 private:
  struct reaction {
    bytes when;
    std::pair<int, int> target;
    bytes cur;
  };
  struct control_state {
    int info = 3;
    int get_len = 0;  // the GET_LEN answer and the wLength of every other request
    std::map<int, bytes> values;  // by request code: GET_CUR, GET_MIN, GET_MAX, GET_RES, GET_DEF
    std::set<int> stalls;
    std::set<int> errors;
    std::vector<reaction> on_set;
  };

  transfer_reply answer(control_state& control, const control_setup& setup, const bytes& out_data);

  int m_interface = 0;
  std::map<std::pair<int, int>, control_state> m_controls;  // by (unit id, selector)
};

void register_uvc_camera(personality_registry& registry);

}  // namespace hvx::emulator
