// Expected replies and the frame parser.
#include <algorithm>
#include <cstdio>

#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {

std::string hex_bytes(ByteView b) {
  std::string s = bytes_to_hex_string(b, " ");
  if (!s.empty()) s.pop_back();  // no blank after the last byte
  return s;
}

ResReadInfo::ResReadInfo() : start(std::chrono::system_clock::now()) {}

Bytes ResReadInfo::result() const {
  std::lock_guard lock(m_mutex);
  return m_result;
}
void ResReadInfo::set_result(Bytes r) {
  std::lock_guard lock(m_mutex);
  m_result = std::move(r);
}
void ResReadInfo::append_result(ByteView r) {
  std::lock_guard lock(m_mutex);
  m_result.insert(m_result.end(), r.begin(), r.end());
}
void ResReadInfo::clear() {
  std::lock_guard lock(m_mutex);
  m_result.clear();
  IS_OK.store(false, std::memory_order_release);
  RES_OK.store(false, std::memory_order_release);
}
std::size_t ResReadInfo::result_size() const {
  std::lock_guard lock(m_mutex);
  return m_result.size();
}

bool ResReadInfo::match(const std::vector<Bytes>& frames) {
  if (match_seq.empty() || match_data.empty() || match_seq.size() != match_data.size()) return false;
  int m = 0;
  for (int p : match_seq) m = std::max(m, p);
  for (const auto& f : frames) {
    if (f.size() <= static_cast<std::size_t>(m)) continue;
    bool all = true;
    for (std::size_t k = 0; k < match_seq.size() && all; ++k) all = match_seq[k] >= 0 && f[static_cast<std::size_t>(match_seq[k])] == match_data[k];
    if (!all) continue;
    set_result(f);
    IS_OK.store(true, std::memory_order_release);
    return true;
  }
  return IS_OK.load(std::memory_order_acquire);
}

void ResReadInfo::poll(long long budget) {
  while (budget > 0 && !IS_OK.load(std::memory_order_acquire)) {
    sleep_ms(1);
    --budget;
  }
}

bool ResReadInfo::wait_response(long long budget) {
  poll(budget);
  return IS_OK.load(std::memory_order_acquire);
}
bool ResReadInfo::wait_status(long long budget) {
  poll(budget);
  const bool ok = IS_OK.load(std::memory_order_acquire);
  Bytes r = result();
  if (ok && r.size() >= 13) RES_OK.store(r[12] == 0, std::memory_order_release);
  return ok;
}
bool ResReadInfo::wait_status_at13(long long budget) {
  poll(budget);
  const bool ok = IS_OK.load(std::memory_order_acquire);
  Bytes r = result();
  if (ok && r.size() >= 14) RES_OK.store(r[13] == 0, std::memory_order_release);
  return ok;
}
bool ResReadInfo::wait_level_ok(long long budget) {
  poll(budget);
  Bytes r = result();
  return IS_OK.load(std::memory_order_acquire) && r.size() >= 12 && r[11] == 0;
}
bool ResReadInfo::wait_value_and_status(long long budget, std::uint8_t value) {
  poll(budget);
  Bytes r = result();
  return IS_OK.load(std::memory_order_acquire) && r.size() >= 14 && r[12] == value && r[13] == 0;
}
bool ResReadInfo::wait_four_zero(long long budget) {
  poll(budget);
  Bytes r = result();
  return IS_OK.load(std::memory_order_acquire) && r.size() >= 16 && r[12] == 0 && r[13] == 0 && r[14] == 0 && r[15] == 0;
}
bool ResReadInfo::wait_status_or_fail(long long budget) {
  poll(budget);
  if (!IS_OK.load(std::memory_order_acquire)) throw ZVError(ErrorKind::image_error, "No Response");
  Bytes r = result();
  return r.size() >= 16 && r[12] == 0;
}
bool ResReadInfo::wait_byte14_or_fail(long long budget) {
  poll(budget);
  if (!IS_OK.load(std::memory_order_acquire)) throw ZVError(ErrorKind::image_error, "No Response");
  Bytes r = result();
  if (r.size() < 15) throw ZVError(ErrorKind::image_error, "no_response_length_not_enough");
  return r[14] == 0;
}
bool ResReadInfo::wait_result_code(long long budget, bool raise) {
  poll(budget);
  Bytes r = result();
  if (r.size() >= 13 && r[12] < 2) {
    RES_OK.store(true, std::memory_order_release);
    return true;
  }
  if (r.size() >= 13 && raise) {
    char text[32];
    std::snprintf(text, sizeof text, "Response Fail (0x%02X)", r[12]);
    throw ZVError(ErrorKind::image_error, text);
  }
  return false;
}

std::string ResMessage::raw_word_text() const {
  if (raw_data.size() < 10) return {};
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", bytes_to_uint32(ByteView(raw_data.data() + 4, 4)));
  return text;
}

Bytes ResMessage::payload_bytes() const { return raw_data.size() > 10 ? Bytes(raw_data.begin() + 10, raw_data.end()) : Bytes{}; }

Bytes ResMessage::header_bytes() const { return raw_data.size() > 10 ? Bytes(raw_data.begin(), raw_data.begin() + 10) : Bytes{}; }

bool ResMessage::has_state(MMI_P2P_STATE s) const {
  return state == s || std::find(state_profile.begin(), state_profile.end(), s) != state_profile.end();
}

ResMessage ResMessage::clone_message() const {
  ResMessage m;
  m.event_type = event_type;
  m.ffalg = ffalg;
  m.sequence_number = sequence_number;
  m.task = task;
  m.task_level = task_level;
  m.msg = msg;
  m.raw_data = raw_data;
  m.header = header;
  m.display_msg = display_msg;
  m.receive_time = receive_time;
  return m;
}

FrameFlag frame_flag_of(std::uint8_t control) {
  switch (control & 0xC0) {
    case 0xC0:
      return FrameFlag::single_frame;
    case 0x80:
      return FrameFlag::first_fragment;
    case 0x40:
      return FrameFlag::last_fragment;
    default:
      return FrameFlag::middle_fragments;
  }
}

ResReadInfoPtr ResBinParser::register_response(std::uint8_t task) {
  auto e = std::make_shared<ResReadInfo>();
  e->match_seq = {0, 1, 2, 10};
  e->match_data = {0x50, 0x49, 0x01, task};
  append_expectation(e);
  return e;
}

void ResBinParser::append_expectation(ResReadInfoPtr e) {
  std::lock_guard lock(m_mutex);
  _listRRI.push_back(std::move(e));
}

ResReadInfoPtr ResBinParser::last_expectation() const {
  std::lock_guard lock(m_mutex);
  return _listRRI.empty() ? nullptr : _listRRI.back();
}

std::size_t ResBinParser::expectation_count() const {
  std::lock_guard lock(m_mutex);
  return _listRRI.size();
}

void ResBinParser::reset() {
  std::lock_guard lock(m_mutex);
  _listBuf.clear();
  _listRRI.clear();
  _pre_sequence_number = -1;
}

void ResBinParser::append_bytes(ByteView b) {
  std::lock_guard lock(m_mutex);
  _listBuf.insert(_listBuf.end(), b.begin(), b.end());
}

std::size_t ResBinParser::getBufCount() const {
  std::lock_guard lock(m_mutex);
  return _listBuf.size();
}

std::optional<Bytes> ResBinParser::next_frame() {
  std::lock_guard lock(m_mutex);
  if (_listBuf.size() <= 9) return std::nullopt;
  if (_listBuf[0] != 0x50 || _listBuf[1] != 0x49) {
    std::size_t i = 1;
    while (i + 1 < _listBuf.size() && !(_listBuf[i] == 0x50 && _listBuf[i + 1] == 0x49)) ++i;
    if (i + 1 >= _listBuf.size()) {
      _listBuf.clear();
      return std::nullopt;
    }
    _listBuf.erase(_listBuf.begin(), _listBuf.begin() + static_cast<long>(i));
    if (_listBuf.size() <= 9) return std::nullopt;
  }
  const std::size_t size = 10 + static_cast<std::size_t>(_listBuf[8] | (_listBuf[9] << 8));
  if (_listBuf.size() < size) return std::nullopt;
  Bytes frame(_listBuf.begin(), _listBuf.begin() + static_cast<long>(size));
  _listBuf.erase(_listBuf.begin(), _listBuf.begin() + static_cast<long>(size));
  return frame;
}

bool ResBinParser::check_frames(const std::vector<Bytes>& frames) {
  if (_isTracerCmd)
    for (const auto& f : frames)
      if (f.size() > 12 && f[0] == 0x50 && f[1] == 0x49 && f[2] == 0x01 && f[10] == 2) _sbTracerRes.append(f.begin() + 12, f.end());
  std::vector<ResReadInfoPtr> list;
  {
    std::lock_guard lock(m_mutex);
    list = _listRRI;
  }
  std::vector<ResReadInfoPtr> matched;
  for (const auto& e : list)
    if (e->match(frames)) matched.push_back(e);
  if (!matched.empty()) {
    std::lock_guard lock(m_mutex);
    std::erase_if(_listRRI, [&](const ResReadInfoPtr& e) { return std::find(matched.begin(), matched.end(), e) != matched.end(); });
  }
  if (_isCountResponseOTA) count_ota_answers(frames);
  return !matched.empty();
}

void ResBinParser::count_ota_answers(const std::vector<Bytes>& frames) {
  for (const auto& f : frames)
    if (f.size() > 13 && f[0] == 0x50 && f[1] == 0x49 && f[2] == 0x01 && f[10] == 6 && f[12] == 0) ++_countResponseOTA;
}

std::pair<std::vector<ResMessage>, bool> ResBinParser::parse_messages() {
  std::vector<Bytes> frames;
  while (auto f = next_frame()) frames.push_back(std::move(*f));
  const bool matched = check_frames(frames);
  std::vector<ResMessage> messages;
  for (const auto& f : frames) {
    ResMessage m;
    if (f.size() < 12) {
      m.msg.assign(f.begin(), f.end());
      messages.push_back(std::move(m));
      continue;
    }
    m.raw_data = f;
    m.header = bytes_to_hex_string(ByteView(f.data(), 12), " ");
    m.event_type = f[2];
    m.task = f[10];
    m.task_level = f[11];
    m.sequence_number = f[3] & 0x3F;
    m.ffalg = frame_flag_of(f[3]);
    const ByteView payload(f.data() + 12, f.size() - 12);
    if (m.event_type == 2) {
      m.msg = utf8_text(payload);
      const auto first = m.msg.find_first_not_of(" \t\r\n");
      const auto last = m.msg.find_last_not_of(" \t\r\n");
      m.msg = first == std::string::npos ? std::string() : m.msg.substr(first, last - first + 1);
    } else if (m.event_type == 0) {
      m.msg_fixed_log = bytes_to_hex_string(payload, "");
      m.event_type = 2;
      Bytes header(f.begin(), f.begin() + 12);
      header[2] = 2;
      m.header = bytes_to_hex_string(header, "");
    } else {
      m.msg = bytes_to_hex_string(payload, "");
      if (m.event_type == 7) {
        m.state = MMI_CALLBACK_STATE::decode_state(f);
        if (m.state == MMI_P2P_STATE::PROFILE_UPDATE) m.state_profile = MMI_CALLBACK_STATE::decode_profiles(f);
        if (m.state == MMI_P2P_STATE::TR_ALL_STATE) m.state_all_279 = MMI_CALLBACK_STATE::decode_all_states(f);
        m.msg += " MMI_STATE[" + std::string(state_name(m.state)) + "]";
      }
    }
    if (m.event_type == 2) {
      std::lock_guard lock(m_mutex);
      const long long p = _pre_sequence_number, s = m.sequence_number;
      bool gap = false;
      if (p != -1) gap = s == 0 ? p != 63 : s != p + 1;
      _pre_sequence_number = s;
      if (gap) {
        ResMessage miss;
        miss.event_type = 2;
        miss.msg = "miss_data";
        miss.header = m.header;
        messages.push_back(std::move(miss));
      }
    }
    messages.push_back(std::move(m));
  }
  return {std::move(messages), matched};
}

}  // namespace tarsk
