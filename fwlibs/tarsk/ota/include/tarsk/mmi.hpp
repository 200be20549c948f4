// The headset's unsolicited state reports: the states of its user state machine, its pair role,
// link-back and pairing results, profiles and the combined status, decoded from whole messages
// (12-byte header first).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarsk/bytes.hpp"

// <netdb.h> names one of its old h_errno codes NO_DATA; the library uses none of them, and the
// headset's state of that name must be spelled so.
#ifdef NO_DATA
#undef NO_DATA
#endif

namespace tarsk {

enum class MMI_P2P_STATE : std::uint8_t {
  USER_MMI_FSM_STATE_POWER_OFF, USER_MMI_FSM_STATE_POWER_ON, USER_MMI_FSM_STATE_CONNECTABLE, USER_MMI_FSM_STATE_PAIRING,
  USER_MMI_FSM_STATE_CONNECTED, USER_MMI_FSM_STATE_PLAYING, USER_MMI_FSM_STATE_HSP_HFP_INCOMING,
  USER_MMI_FSM_STATE_HSP_HFP_OUTGOING, USER_MMI_FSM_STATE_HSP_HFP_TALKING_WITH_SCO, USER_MMI_FSM_STATE_HSP_HFP_TALKING_WITHOUT_SCO,
  USER_PTP_STANDALONE, USER_PTP_PRIMARY, USER_PTP_SECONDARY, USER_LINKBACK_OK, USER_LINKBACK_FAIL, USER_PTP_PAIRING_OK,
  USER_PTP_PAIRING_FAIL, USER_PTP_CREATE_CONN_OK, USER_PTP_CREATE_CONN_FAIL, USER_PTP_HANDOVER_OK, USER_PTP_HANDOVER_FAIL,
  PROFILE_UPDATE, PROFILE_UPDATE_A2DP, PROFILE_UPDATE_AVRCP, PROFILE_UPDATE_HF, PROFILE_UPDATE_HS, PROFILE_UPDATE_SPP,
  PROFILE_UPDATE_GATT, MMI_CMD_RESPONSE, NO_DATA, UNKONW, TR_MMI_STATE_POWER_OFF, TR_MMI_STATE_POWER_ON, TR_MMI_STATE_STANDBY,
  TR_MMI_STATE_PAIRING, TR_MMI_STATE_LINK_BACK, TR_MMI_STATE_CONNECTED, TR_MMI_STATE_PLAYING, TR_MMI_STATE_INCOMING_CALL,
  TR_MMI_STATE_OUTGOING_CALL, TR_MMI_STATE_VOICE_RECOGNITION_ONGOING, TR_MMI_STATE_CALL_ACTIVE,
  TR_MMI_STATE_CALL_ACTIVE_WITH_CALL_WAITING, TR_MMI_STATE_CALL_ACTIVE_WITH_CALL_HOLD, TR_ROLE_STANDALONE, TR_ROLE_PRIMARY,
  TR_ROLE_SECONDARY, TR_ROLE_AUTO_CONNECTING, TR_ADAPTER_UNKNOW, TR_ADAPTER_PLUG, TR_ADAPTER_NUPLUG, TR_ADAPTER_UNPLUG_DETECT,
  TR_ADAPTER_APT_MIN_NOT_GOOD, TR_CHARGER_IDLE, TR_CHARGER_TC, TR_CHARGER_PRECG, TR_CHARGER_CC, TR_CHARGER_CV,
  TR_CHARGER_COMPLETE, TR_CHARGER_RECAG, TR_CHARGER_BAT_OVER, TR_CHARGER_ADT_MIN_NOT_GD, TR_CHARGER_ADT_MAX_NOT_GD,
  TR_CHARGER_TO, TR_CHARGER_ERROR, TR_ALL_STATE,
};

// The member name, as messages show it.
std::string_view state_name(MMI_P2P_STATE s);

struct MMI_CALLBACK_STATE {
  static MMI_P2P_STATE decode_state(ByteView message);
  static std::vector<MMI_P2P_STATE> decode_profiles(ByteView message);
  static std::vector<MMI_P2P_STATE> decode_all_states(ByteView message);
  static MMI_P2P_STATE decode_tr_state(ByteView message);
  static MMI_P2P_STATE user_fsm_state_of(std::uint8_t v);
  static MMI_P2P_STATE ptp_role_of(std::uint8_t v);
  static MMI_P2P_STATE tr_mmi_state_of(std::uint8_t v);
  static MMI_P2P_STATE tr_role_of(std::uint8_t v);
  static MMI_P2P_STATE tr_adapter_of(std::uint8_t v);
  static MMI_P2P_STATE tr_charger_of(std::uint8_t v);
};

}  // namespace tarsk
