// The speakerphone feature.
#include "agent/devices/vortel/protocol/speakerphone_feature.h"

#include <string>
#include <utility>

#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

// The name of a record: a length byte at `at` and that many bytes after it, when all are there.
std::string name_at(const std::vector<std::uint8_t>& record, std::size_t at) {
  // The record may end before the length byte, as a 14-byte scan result does when read at 14; the
  // name is then empty and the record still counts as read.
  if (record.size() <= at) return {};
  const std::size_t length = record[at];
  // A length that runs past the end yields no name at all, not a shortened one. With `at` 10 and a
  // length of 3 the record needs 10 + 1 + 3 = 14 bytes.
  if (length == 0 || record.size() < at + 1 + length) return {};
  return device_text(record, at + 1, length);
}

// The selector goes to bit 7 and the slot below it: selector 1 with slot 3 gives 0x83. The cast
// keeps just the selector's lowest bit, and the slot is not masked, so it has to stay below 128 to
// leave bit 7 alone.
std::uint8_t slot_byte(std::uint8_t selector, std::uint8_t slot) { return static_cast<std::uint8_t>((selector << 7) | slot); }

}  // namespace

// Layout: address in bytes 0-5, vendor and product as big-endian pairs at 6 and 8, one byte at 10,
// a 24-bit value at 11-13, then the counted name at 14. A record that is too short leaves `info`
// as it was.
bool readScanResult(const std::vector<std::uint8_t>& record, BluetoothInfo& info) {
  if (record.size() < 14) return false;
  info = {};
  info.address = address_at(record, 0);
  info.vid = be16(record, 6);
  info.pid = be16(record, 8);
  info.scanByte = record[10];
  // Three bytes, highest first: 0x01 0x02 0x03 becomes 0x010203, that is 66051.
  info.scanValue = (static_cast<std::uint32_t>(record[11]) << 16) | (static_cast<std::uint32_t>(record[12]) << 8) | record[13];
  info.name = name_at(record, 14);
  return true;
}

// The first ten bytes match those of a scan result, but the counted name follows directly at 10,
// so the two readers can't stand in for each other.
bool readPairedRecord(const std::vector<std::uint8_t>& record, BluetoothInfo& info) {
  if (record.size() < 10) return false;
  // Clears the scan fields as well, which this record does not carry, so that values from an
  // earlier use of `info` don't linger.
  info = {};
  info.address = address_at(record, 0);
  info.vid = be16(record, 6);
  info.pid = be16(record, 8);
  info.name = name_at(record, 10);
  return true;
}

Feature0306iBTSpeakerPhone::~Feature0306iBTSpeakerPhone() {
  {
    // The flag is set under the mutex the loop holds while it tests its wait condition. Without it
    // the change could fall between that test and the sleep, and the wakeup would be missed.
    std::lock_guard lock(m_callbacks.mutex());
    m_stop = true;
  }
  // Done after the lock is released, because the loop needs the mutex to wake and return. The join
  // then waits for any batch of states in hand, since the loop looks at `m_stop` only in its wait.
  m_wakeup.notify_all();
  m_loop.join();
}

// Sends no request of its own: the connection state is read by the loop on its own thread.
void Feature0306iBTSpeakerPhone::init() {
  std::lock_guard lock(m_callbacks.mutex());
  start_loop_locked();
}

void Feature0306iBTSpeakerPhone::start_loop_locked() {
  // One loop thread per feature.
  m_loop.start([this] { loop(); });
}

// The one place that picks the timeout and the target for the requests of this class.
bool Feature0306iBTSpeakerPhone::request(std::uint8_t function, const std::vector<std::uint8_t>& params,
                                         std::vector<std::uint8_t>& answer) {
  return sendRequestSync(function, params, answer, default_timeout, device_target);
}

// Drops the answer's bytes, so true means that the device accepted the request, not that a scan or
// a pairing has finished; what follows arrives through onEvent().
bool Feature0306iBTSpeakerPhone::command(std::uint8_t function, const std::vector<std::uint8_t>& params) {
  std::vector<std::uint8_t> answer;
  return request(function, params, answer);
}

bool Feature0306iBTSpeakerPhone::getInfo(SpeakerPhoneCapability& capability) {
  std::vector<std::uint8_t> answer;
  if (!request(0, {}, answer) || answer.size() < 3) return false;
  // Bits 1 and 0 of the third byte become separate 0/1 fields: 0x02 gives flagBit1 = 1 and
  // flagBit0 = 0.
  capability = {answer[0], answer[1], static_cast<std::uint8_t>((answer[2] >> 1) & 1), static_cast<std::uint8_t>(answer[2] & 1)};
  return true;
}

bool Feature0306iBTSpeakerPhone::getAudioState(AudioStateInfo& state) {
  std::vector<std::uint8_t> answer;
  if (!request(1, {}, answer) || answer.size() < 2) return false;
  state = {answer[0], answer[1]};
  return true;
}

// Reads two big-endian masks in the layout of event 2, which lets loop() treat the answer like an
// event. 00 00 00 08 means that slot 3 is connected. On failure both outputs keep their values.
bool Feature0306iBTSpeakerPhone::getConnectionState(std::uint32_t& connectedSlots, std::uint32_t& changedSlots) {
  std::vector<std::uint8_t> answer;
  if (!request(2, {}, answer) || answer.size() < 8) {
    vpp_log_error("[Vortel++][Feature0306iBTSpeakerPhone::getConnectionState] Failure\n");
    return false;
  }
  connectedSlots = be32(answer, 0);
  changedSlots = be32(answer, 4);
  return true;
}

// The state byte comes first, so the masks sit at the odd offsets 1 and 5 and nine bytes are
// needed; event 3 has the same layout.
bool Feature0306iBTSpeakerPhone::getPairingState(PairingState& state, std::uint32_t& pairedSlots, std::uint32_t& changedSlots) {
  std::vector<std::uint8_t> answer;
  if (!request(3, {}, answer) || answer.size() < 9) {
    vpp_log_error("[Vortel++][Feature0306iBTSpeakerPhone::getPairingState] Failure\n");
    return false;
  }
  state = static_cast<PairingState>(answer[0]);
  pairedSlots = be32(answer, 1);
  changedSlots = be32(answer, 5);
  return true;
}

bool Feature0306iBTSpeakerPhone::setAudio(SwitchMode mode) { return command(4, {static_cast<std::uint8_t>(mode)}); }

// The time travels as two bytes, high byte first: 300 goes out as 0x01 0x2C. Peers found are
// delivered one by one as event 1.
bool Feature0306iBTSpeakerPhone::scan(std::uint16_t seconds) {
  std::vector<std::uint8_t> params;
  put_be16(params, seconds);
  return command(5, params);
}

bool Feature0306iBTSpeakerPhone::pair(const hardware_device::BluetoothAddress& address) { return command(6, address.to_bytes()); }

bool Feature0306iBTSpeakerPhone::goDiscoverable(std::uint16_t duration) {
  std::vector<std::uint8_t> params;
  put_be16(params, duration);
  return command(7, params);
}

bool Feature0306iBTSpeakerPhone::cancel() { return command(8, {0x00}); }

bool Feature0306iBTSpeakerPhone::connect(std::uint8_t selector, std::uint8_t slot) { return command(9, {slot_byte(selector, slot)}); }

bool Feature0306iBTSpeakerPhone::disconnect(std::uint8_t selector, std::uint8_t slot) {
  return command(10, {slot_byte(selector, slot)});
}

bool Feature0306iBTSpeakerPhone::unpair(std::uint8_t selector, std::uint8_t slot) { return command(11, {slot_byte(selector, slot)}); }

bool Feature0306iBTSpeakerPhone::getPairedDeviceInfo(std::uint8_t selector, std::uint8_t slot, BluetoothInfo& info) {
  std::vector<std::uint8_t> answer;
  // The record is parsed only after a successful request, and a record that is too short counts as
  // a failure too. `info` is untouched in both cases.
  if (!request(12, {slot_byte(selector, slot)}, answer) || !readPairedRecord(answer, info)) {
    vpp_log_error("[Vortel++][Feature0306iBTSpeakerPhone::getPairedDeviceInfo] Failure\n");
    return false;
  }
  return true;
}

// Events 0, 1 and 3 call the subscriber right here with the mutex held. It is a plain std::mutex,
// as the condition variable requires, so a callback must not call anything that takes it again,
// such as init(). Event 2 is queued for the loop, because handling it sends synchronous requests.
void Feature0306iBTSpeakerPhone::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  vpp_log_info("[Vortel++][Feature0306iBTSpeakerPhone::onEvent] [%hhu]\n", function);
  switch (function) {
    case 0: {
      std::lock_guard lock(m_callbacks.mutex());
      if (const auto& audio = m_callbacks.get<1>(); payload.size() >= 2 && audio) audio({payload[0], payload[1]});
      break;
    }
    case 1: {
      std::lock_guard lock(m_callbacks.mutex());
      const auto& scan_result = m_callbacks.get<0>();
      if (payload.empty() || !scan_result) break;
      BluetoothInfo info;
      if (readScanResult(payload, info)) {
        scan_result(info);
      } else {
        vpp_log_error("[Vortel++][Feature0306iBTSpeakerPhone::onScanResultEvent] Failed to read Bluetooth info\n");
      }
      break;
    }
    case 2: {
      // Checked before queueing, so that a state in `m_pending` is always a complete pair of
      // masks.
      if (payload.size() < 8) {
        vpp_log_error("[Vortel++][Feature0306iBTSpeakerPhone::onConnectStateChangeEvent] Payload error\n");
        break;
      }
      {
        std::lock_guard lock(m_callbacks.mutex());
        m_pending.push_back({be32(payload, 0), be32(payload, 4)});
        // Covers a loop that could not be started earlier. If it starts only now, it clears the
        // state just queued and asks the device for the current one instead.
        start_loop_locked();
      }
      m_wakeup.notify_all();
      break;
    }
    case 3: {
      std::lock_guard lock(m_callbacks.mutex());
      if (const auto& pairing = m_callbacks.get<3>(); payload.size() >= 9 && pairing)
        pairing(static_cast<PairingState>(payload[0]), be32(payload, 1), be32(payload, 5));
      break;
    }
    default: break;
  }
}

void Feature0306iBTSpeakerPhone::loop() {
  // Starts with no slot connected, so the first state handled adds every slot it has set. Only
  // this thread uses it, hence no lock.
  BluetoothState last;
  {
    std::lock_guard lock(m_callbacks.mutex());
    // Whatever was queued up to here is older than the answer requested next and would otherwise
    // be replayed over it.
    m_pending.clear();
  }
  BluetoothState initial;
  // If this fails, the loop goes on with an empty `last`; events carry the full mask, so the next
  // one makes up for it.
  if (getConnectionState(initial.connectedSlots, initial.changedSlots)) {
    bool early = false;
    {
      std::lock_guard lock(m_callbacks.mutex());
      early = !m_pending.empty();
    }
    // An event that came during the request takes precedence over the answer. Skipping the answer
    // loses nothing, since the event is still queued and the wait below returns at once.
    if (early) {
      vpp_log_info("[Vortel++][Feature0306iBTSpeakerPhone::loop] Early connection event\n");
    } else {
      handle_connection_updates(initial, last);
    }
  }
  for (;;) {
    std::deque<BluetoothState> states;
    {
      std::unique_lock lock(m_callbacks.mutex());
      m_wakeup.wait(lock, [this] { return m_stop || !m_pending.empty(); });
      if (m_stop) return;
      // Takes the whole queue in one step, so that the states are handled without the mutex and
      // onEvent() can go on queueing during the requests.
      states.swap(m_pending);
    }
    // States are handled one by one, not merged: connected masks 8, 0, 8 remove and add slot 3
    // again, where comparing just the ends would show no change.
    for (const auto& state : states) handle_connection_updates(state, last);
  }
}

void Feature0306iBTSpeakerPhone::handle_connection_updates(const BluetoothState& state, BluetoothState& last) {
  vpp_log_info("[Vortel++][Feature0306iBTSpeakerPhone::handle_connection_updates] Connect update [0x%08X][0x%08X]\n",
                      last.connectedSlots, state.connectedSlots);
  // Compares both masks. A state that differs only in `changedSlots` moves no peripheral but still
  // reaches the subscriber.
  if (state == last) return;
  for (std::uint8_t slot = 0; slot < 32; ++slot) {
    const std::uint32_t bit = 1u << slot;
    const bool before = (last.connectedSlots & bit) != 0;
    const bool now = (state.connectedSlots & bit) != 0;
    // From 0x05 to 0x06, slot 0 is removed, slot 1 is added and slot 2 is left alone.
    if (before && !now) {
      m_phone.removePeripheralInfo(slot);
    } else if (!before && now) {
      BluetoothInfo info;
      if (getPairedDeviceInfo(0, slot, info)) m_phone.addPeripheralInfo(slot, info);
    }
  }
  last = state;
  // Locked only now, because onEvent() needs this mutex while the requests above wait for their
  // answers. By the time the subscriber hears of the state, the peripherals have been updated.
  std::lock_guard lock(m_callbacks.mutex());
  if (const auto& connection = m_callbacks.get<2>()) connection(state.connectedSlots, state.changedSlots);
}

}  // namespace vortelpp
