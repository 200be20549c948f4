// The state decoders.
#include "tarsk/mmi.hpp"

namespace tarsk {
namespace {

using S = MMI_P2P_STATE;

S member(int n) { return static_cast<S>(n); }

}  // namespace

std::string_view state_name(MMI_P2P_STATE s) {
  static constexpr std::string_view names[] = {
      "USER_MMI_FSM_STATE_POWER_OFF", "USER_MMI_FSM_STATE_POWER_ON", "USER_MMI_FSM_STATE_CONNECTABLE", "USER_MMI_FSM_STATE_PAIRING",
      "USER_MMI_FSM_STATE_CONNECTED", "USER_MMI_FSM_STATE_PLAYING", "USER_MMI_FSM_STATE_HSP_HFP_INCOMING",
      "USER_MMI_FSM_STATE_HSP_HFP_OUTGOING", "USER_MMI_FSM_STATE_HSP_HFP_TALKING_WITH_SCO",
      "USER_MMI_FSM_STATE_HSP_HFP_TALKING_WITHOUT_SCO", "USER_PTP_STANDALONE", "USER_PTP_PRIMARY", "USER_PTP_SECONDARY",
      "USER_LINKBACK_OK", "USER_LINKBACK_FAIL", "USER_PTP_PAIRING_OK", "USER_PTP_PAIRING_FAIL", "USER_PTP_CREATE_CONN_OK",
      "USER_PTP_CREATE_CONN_FAIL", "USER_PTP_HANDOVER_OK", "USER_PTP_HANDOVER_FAIL", "PROFILE_UPDATE", "PROFILE_UPDATE_A2DP",
      "PROFILE_UPDATE_AVRCP", "PROFILE_UPDATE_HF", "PROFILE_UPDATE_HS", "PROFILE_UPDATE_SPP", "PROFILE_UPDATE_GATT",
      "MMI_CMD_RESPONSE", "NO_DATA", "UNKONW", "TR_MMI_STATE_POWER_OFF", "TR_MMI_STATE_POWER_ON", "TR_MMI_STATE_STANDBY",
      "TR_MMI_STATE_PAIRING", "TR_MMI_STATE_LINK_BACK", "TR_MMI_STATE_CONNECTED", "TR_MMI_STATE_PLAYING",
      "TR_MMI_STATE_INCOMING_CALL", "TR_MMI_STATE_OUTGOING_CALL", "TR_MMI_STATE_VOICE_RECOGNITION_ONGOING",
      "TR_MMI_STATE_CALL_ACTIVE", "TR_MMI_STATE_CALL_ACTIVE_WITH_CALL_WAITING", "TR_MMI_STATE_CALL_ACTIVE_WITH_CALL_HOLD",
      "TR_ROLE_STANDALONE", "TR_ROLE_PRIMARY", "TR_ROLE_SECONDARY", "TR_ROLE_AUTO_CONNECTING", "TR_ADAPTER_UNKNOW",
      "TR_ADAPTER_PLUG", "TR_ADAPTER_NUPLUG", "TR_ADAPTER_UNPLUG_DETECT", "TR_ADAPTER_APT_MIN_NOT_GOOD", "TR_CHARGER_IDLE",
      "TR_CHARGER_TC", "TR_CHARGER_PRECG", "TR_CHARGER_CC", "TR_CHARGER_CV", "TR_CHARGER_COMPLETE", "TR_CHARGER_RECAG",
      "TR_CHARGER_BAT_OVER", "TR_CHARGER_ADT_MIN_NOT_GD", "TR_CHARGER_ADT_MAX_NOT_GD", "TR_CHARGER_TO", "TR_CHARGER_ERROR",
      "TR_ALL_STATE"};
  return names[static_cast<int>(s)];
}

S MMI_CALLBACK_STATE::user_fsm_state_of(std::uint8_t v) {
  if (v == 0) return S::USER_MMI_FSM_STATE_POWER_OFF;
  if (v >= 2 && v <= 9) return member(v);
  if (v == 14) return S::USER_MMI_FSM_STATE_POWER_ON;
  return S::UNKONW;
}
S MMI_CALLBACK_STATE::ptp_role_of(std::uint8_t v) { return v < 3 ? member(10 + v) : S::UNKONW; }
S MMI_CALLBACK_STATE::tr_mmi_state_of(std::uint8_t v) { return v < 13 ? member(31 + v) : S::UNKONW; }
S MMI_CALLBACK_STATE::tr_role_of(std::uint8_t v) { return v < 4 ? member(44 + v) : S::UNKONW; }
S MMI_CALLBACK_STATE::tr_adapter_of(std::uint8_t v) { return v < 5 ? member(48 + v) : S::UNKONW; }
S MMI_CALLBACK_STATE::tr_charger_of(std::uint8_t v) { return v < 12 ? member(53 + v) : S::UNKONW; }

S MMI_CALLBACK_STATE::decode_state(ByteView m) {
  if (m.size() <= 12) return S::NO_DATA;
  const int event = m[10] | (m[11] << 8);
  const std::uint8_t s = m[12];
  switch (event) {
    case 1: return user_fsm_state_of(s);
    case 2: return ptp_role_of(s);
    case 3: return s == 0 ? S::USER_LINKBACK_OK : S::USER_LINKBACK_FAIL;
    case 4: return s == 0 ? S::USER_PTP_PAIRING_OK : S::USER_PTP_PAIRING_FAIL;
    case 5: return S::USER_PTP_CREATE_CONN_OK;
    case 6: return s == 0 ? S::USER_PTP_HANDOVER_OK : S::USER_PTP_HANDOVER_FAIL;
    case 16: return S::PROFILE_UPDATE;
    case 128:
      if (m.size() == 15 && s == 0x71) return ptp_role_of(m[14]);
      if (m.size() == 15 && s == 0x41) return user_fsm_state_of(m[14]);
      return S::MMI_CMD_RESPONSE;
    default: return S::UNKONW;
  }
}

std::vector<S> MMI_CALLBACK_STATE::decode_profiles(ByteView m) {
  if (m.size() != 16 || (m[10] | (m[11] << 8)) != 16) return {};
  const int bits = m[14] | (m[15] << 8);
  std::vector<S> out;
  const std::pair<int, S> table[] = {{0x01, S::PROFILE_UPDATE_A2DP}, {0x02, S::PROFILE_UPDATE_AVRCP}, {0x04, S::PROFILE_UPDATE_HF},
                                     {0x08, S::PROFILE_UPDATE_HS},   {0x10, S::PROFILE_UPDATE_SPP},   {0x20, S::PROFILE_UPDATE_GATT}};
  for (const auto& [bit, s] : table)
    if (bits & bit) out.push_back(s);
  return out;
}

std::vector<S> MMI_CALLBACK_STATE::decode_all_states(ByteView m) {
  if (m.size() <= 37) return {};
  return {tr_mmi_state_of(m[12]), tr_role_of(m[17]), tr_adapter_of(m[19]), tr_charger_of(m[21])};
}

S MMI_CALLBACK_STATE::decode_tr_state(ByteView m) {
  if (m.size() < 12) return S::NO_DATA;
  switch (m[10]) {
    case 1: return tr_mmi_state_of(m[11]);
    case 3: return m.size() >= 13 ? tr_role_of(m[12]) : S::UNKONW;
    case 8: return tr_adapter_of(m[11]);
    case 9: return tr_charger_of(m[11]);
    case 112: return S::TR_ALL_STATE;
    default: return S::UNKONW;
  }
}

}  // namespace tarsk
