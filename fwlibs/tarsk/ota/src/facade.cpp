// The update facade: step reports, progress, image acceptance, the dongle path with its
// version queries and the Bluetooth SPP path with its version queries.
#include <cstdio>
#include <iostream>
#include <limits>
#include <utility>

#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

// A caller's file as the reader takes it: refused by its length first (a negative one is past
// every bound), then read where it lies, since the reader keeps copies of the images it finds
// and nothing of the bytes.
ByteView file_view(const void* bytes, long long length) {
  ReadImageFile::check_file_size(length < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(length));
  // A null pointer with a positive length also gives the empty view, but after the size check, so
  // an oversized length is refused whatever the pointer is.
  if (length <= 0 || !bytes) return {};
  return ByteView(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length));
}

// Accepts the id written wholly in upper case or wholly in lower case, and nothing in between: for
// "0a1b", both "0A1B" and "0a1b" match, while "0A1b" does not.
bool same_id(const std::string& field, const char* id) {
  std::string upper = id, lower = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return field == upper || field == lower;
}

// Keeps empty parts, so n separators give n + 1 parts: "a__b" split at '_' gives "a", "" and "b",
// and an empty text gives one empty part. The callers rely on this when they count fields.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == at)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The text form of a caught error, as the step reports carry it.
std::string error_form(const std::exception& e) {
  if (auto* z = dynamic_cast<const ZVError*>(&e))
    return "ZVError(kind: ZV_HID_FWU.ErrorKind." + std::string(ZVError::kind_text(z->kind)) + ", message: \"" + z->message + "\")";
  return e.what();
}

// The pointer leads into the list held by f, so it is good only while f lives and its list stays
// unchanged. With several images of one name, the first in list order wins.
const ReadImageFile::ImageInfo* first_named(const ReadImageFile& f, ImageName n) {
  for (const auto& i : f._listImageInfo)
    if (i.name == n) return &i;
  return nullptr;
}

long long total_of(const std::vector<ReadImageFile::ImageInfo>& images) {
  long long total = 0;
  for (const auto& i : images) total += static_cast<long long>(i.data.size());
  return total;
}

}  // namespace

// Tests the number of fields, not what they hold: five colons give the six parts asked for.
bool address_fields_ok(const std::string& address) { return split(address, ':').size() == 6; }

// The match is exact and case-sensitive. A name outside the table gives an empty string, which the
// version queries take as a failed read without asking the headset.
std::string version_signature(const std::string& name) {
  static const std::pair<const char*, const char*> table[] = {
      {"MCU_CODE", "MC"},      {"DSP_CODE", "DC"},      {"AUDIO_DATA", "AD"},   {"DHA_CODE", "D2"},         {"MP_DATA", "MP"},
      {"CUST_DEFAULT", "CT"},  {"DSP_PARAM", "DP"},     {"DSP1_DYNAMIC_CODE", "D3"}, {"Customer0", "C0"},   {"Customer1", "C1"},
      {"HA_Parameter", "C2"},  {"Customer3", "C3"},     {"ANC_Parameter", "AN"}, {"AP_CODE", "AC"},         {"AP_Parameter", "AP"}};
  for (const auto& [n, s] : table)
    if (name == n) return s;
  return {};
}

// A device object exists from the start, with no link attached, so callers of dev() can use the
// result without a null test. set_dev must keep that up by being given a real object.
ZV_HID_FWU::ZV_HID_FWU() : _dev(std::make_shared<DeviceObj>()) {}

ZV_HID_FWU::~ZV_HID_FWU() {
  NotificationCenter::shared().remove(this);
  if (_hid) _hid->close();
}

// Hands out a shared pointer taken under the lock. A caller keeps its device alive through it even
// when an abort or a lost link swaps in another one meanwhile.
std::shared_ptr<DeviceObj> ZV_HID_FWU::dev() const {
  std::lock_guard lock(m_dev_mutex);
  return _dev;
}

// Swaps under the lock but stops the old device's observing after releasing it, so that work done
// while stopping cannot block on m_dev_mutex or hold up other users of dev(). The old object is
// also released outside the lock.
void ZV_HID_FWU::set_dev(std::shared_ptr<DeviceObj> d) {
  std::shared_ptr<DeviceObj> old;
  {
    std::lock_guard lock(m_dev_mutex);
    old = std::exchange(_dev, std::move(d));
  }
  if (old) old->stop_observing();
}

// The number that callers pass first is ignored here; the text alone goes to the status field, the
// console and the log.
void ZV_HID_FWU::report_step(int, const std::string& text) {
  _updateStepInfo = text;
  std::cout << text << std::endl;
  Log::write(text);
}

// The total is read once into a local, because another thread may set it to zero between the test
// and the division. With 200000 bytes in total, 50000 in _loadedCount and 10000 in _loadMoreCount,
// the result is 30. The division truncates, so 100 appears only when the counts reach the total.
int ZV_HID_FWU::getProgressHID() const {
  const long long total = _total_image_length;
  if (total == 0) return 0;
  auto d = dev();
  return static_cast<int>((d->_loadedCount + d->_loadMoreCount) * 100 / total);
}

// Polls from another thread and holds the facade only for the length of each look, not during the
// sleep, so the monitor does not keep it alive. It ends when progress reaches 100, when the facade
// is gone or when isOTAing is cleared. isOTAing must be set before this call, or the first check
// ends the monitor at once.
void ZV_HID_FWU::start_progress_monitor() {
  std::weak_ptr<ZV_HID_FWU> weak = weak_from_this();
  post_global([weak] {
    // Starting last at 0 keeps a progress of 0 % out of the log until some other value has been
    // seen.
    long long current = -1, last = 0;
    {
      auto self = weak.lock();
      if (!self || !self->isOTAing) return;
    }
    while (current <= 99) {
      sleep_ms(100);
      auto self = weak.lock();
      if (!self) return;
      current = self->getProgressHID();
      if (current != last) {
        last = current;
        Log::write("Progress = " + std::to_string(current) + " %");
      }
      // Tested after the logging, so the value seen in the final round is still written.
      if (!self->isOTAing) return;
    }
  });
}

// A ZVError from the reader does not leave this method: it empties _rif_file1, and
// select_headset_image later turns that into the "no file" report and the code -1.
void ZV_HID_FWU::load_image_buffer(const void* bytes, long long length, const std::string& name) {
  try {
    _rif_file1.emplace(file_view(bytes, length), true);
    _rif_file1_name = name;
    // Audio mode needs a file with exactly one image, of the AUDIO_DATA kind. A file holding
    // AUDIO_DATA beside MCU_CODE is handled as an ordinary headset file.
    isAudioDataImage = _rif_file1->_listImageInfo.size() == 1 && _rif_file1->_listImageInfo[0].name == ImageName::AUDIO_DATA;
  } catch (const ZVError& e) {
    Log::write(error_text(e));
    _rif_file1.reset();
    isAudioDataImage = false;
  }
}

// Fills _rif_headset only for an accepted file. The update bodies test it first and return without
// opening a link when it is empty, which leaves the -1 set here as the result.
void ZV_HID_FWU::select_headset_image() {
  _rif_headset.reset();
  const std::string prefix = isAudioDataImage ? "-headset_Audio_data_file" : "-headset_file";
  if (!_rif_file1) {
    fwu_retcode = -1;
    report_step(1, prefix + ":no file");
  } else {
    bool refused = false;
    // One AP_CODE record or one failed check refuses the whole file, not just that record.
    for (const auto& i : _rif_file1->_listImageInfo) refused |= i.name == ImageName::AP_CODE || i.check_failed;
    if (refused) {
      // A record whose checks failed holds no sound image: it never reaches a headset.
      fwu_retcode = -1;
      report_step(1, prefix + ": format error");
    } else {
      _rif_headset = _rif_file1;
      report_step(2, prefix + ": " + _rif_file1_name);
    }
  }
  Log::write("");
}

// Frame shared by both transports: it clears the results of the last run, chooses the image, then
// runs the transport's body. A failure is reported here and thrown on, because update_with is
// where it becomes a return code.
void ZV_HID_FWU::run_update(const std::function<void()>& body) {
  Headset_old_version.clear();
  Headset_new_version.clear();
  IsUpdateFailHeadset = false;
  report_step(2, "Checking Image...");
  select_headset_image();
  try {
    body();
  } catch (const std::exception& e) {
    report_step(0, "Update Fail : " + error_form(e));
    throw;
  }
}

// ---- dongle ----

ZV_HID_FWU::receiver_class ZV_HID_FWU::check_id(const std::string& id, std::vector<std::string>& fields) const {
  // The id must have exactly three parts joined by '_': vendor, product, serial number. A serial
  // number with an underscore in it makes a fourth part and is refused. The parts are handed back
  // through fields even when the result is none.
  fields = split(id, '_');
  if (fields.size() != 3 || !same_id(fields[0], DongleIds::vendor)) return receiver_class::none;
  for (const char* a : DongleIds::class_a)
    if (same_id(fields[1], a)) return receiver_class::a;
  for (const char* b : DongleIds::class_b)
    if (same_id(fields[1], b)) return receiver_class::b;
  return receiver_class::none;
}

// Picks the products whose link reboot_wait_hid opens anew after the power-off; for the others it
// goes straight to probing over the link it has.
bool ZV_HID_FWU::is_reconnecting_receiver() const {
  return same_id(_hidProductID, DongleIds::class_a[1]) || same_id(_hidProductID, DongleIds::class_b[0]) ||
         same_id(_hidProductID, DongleIds::class_b[1]);
}

// Copies the facade's current settings into a new link, so they must be set before open_link is
// called; later changes to them do not reach a link already made.
std::shared_ptr<HID1> ZV_HID_FWU::make_hid() const {
  auto hid = std::make_shared<HID1>();
  hid->productId = _hidProductID;
  hid->serialNo = _hidSerialNo;
  hid->OutputReportLength = _hidOutputReportLength;
  hid->InputReportLength = _hidInputReportLength;
  hid->_block_size = _hidBlockSize;
  hid->_header = _hidHeader;
  return hid;
}

namespace {
// Starts the link's thread; the thread keeps its link until close() ends its loop.
void start_link_thread(const std::shared_ptr<HID1>& hid) {
  std::thread([hid] {
    // An exception leaving a detached thread would end the whole process, so it stops here and is
    // logged.
    try {
      hid->initUsb();
    } catch (const std::exception& e) {
      Log::write(std::string("Unknown Error ") + e.what());
    }
  }).detach();
}
}  // namespace

// Closes the previous link, starts a new one on its own thread and gives it a fresh device. It
// returns the link whether or not it came up within about 5 seconds, so callers must look at
// _isConnected.
std::shared_ptr<HID1> ZV_HID_FWU::open_link() {
  if (_hid) _hid->close();
  auto hid = make_hid();
  start_link_thread(hid);
  _hid = hid;
  auto d = std::make_shared<DeviceObj>();
  d->attachHID(hid);
  set_dev(d);
  for (int i = 0; i < 5000 && !hid->_isConnected; ++i) sleep_ms(1);
  return hid;
}

// Puts an unattached device in place rather than none, so dev() stays usable, and set_dev stops
// the old one's observing. Clearing isOTAing also ends the progress monitor.
void ZV_HID_FWU::drop_engine() {
  set_dev(std::make_shared<DeviceObj>());
  IsHeadsetConnected = false;
  isOTAing = false;
}

// Reports its outcome through IsHeadsetConnected and fwu_retcode: -2 without a dongle, -3 when the
// headset does not answer. Success leaves fwu_retcode as it was. Errors thrown by the requests
// pass to the caller.
void ZV_HID_FWU::connect_hid() {
  auto hid = open_link();
  auto d = dev();
  if (!hid->_isConnected) {
    report_step(1, "HID Not Found");
    fwu_retcode = -2;
    return;
  }
  report_step(2, "HID Connected");
  // The observer holds the facade weakly: a notification that arrives after its end does nothing,
  // and the registration does not prolong its life.
  std::weak_ptr<ZV_HID_FWU> weak = weak_from_this();
  NotificationCenter::shared().add("deviceDisconnected", this, [weak](const Bytes&) {
    if (auto self = weak.lock()) self->onHIDremoved();
  });
  const bool class_b = same_id(_hidProductID, DongleIds::class_b[0]) || same_id(_hidProductID, DongleIds::class_b[1]);
  // The feature index is asked for once and kept across links. An empty reply leaves it unset, so
  // the next connection asks again.
  if (class_b && !_hidFeatureIdx) {
    Bytes r = d->get_feature_index()->result();
    if (r.empty()) {
      report_step(1, "Headset Not Connected");
      IsHeadsetConnected = false;
      fwu_retcode = -3;
    } else {
      _hidFeatureIdx = r[0];
      hid->_featureIdx = r[0];
    }
  }
  if (d->probe(240, 1000)->result().empty()) {
    report_step(1, "Headset Not Connected");
    IsHeadsetConnected = false;
    fwu_retcode = -3;
  } else {
    IsHeadsetConnected = true;
  }
}

void ZV_HID_FWU::disconnect_hid() {
  // After a reboot timeout (-6) the closing goes unreported, so that the timeout message is not
  // followed by disconnect messages.
  const bool quiet = fwu_retcode == -6;
  if (!quiet) report_step(2, "Disconnecting HID");
  // Removed before the link is closed: a "deviceDisconnected" caused by this closing must not
  // reach onHIDremoved, which would set the code to -2.
  NotificationCenter::shared().remove(this);
  if (_hid && _hid->_isConnected) {
    _hid->close();
    _hid.reset();
    if (!quiet) report_step(2, "HID Disconnected");
  } else {
    if (!quiet) report_step(2, "No HID Connected");
  }
  drop_engine();
}

// Reuses an open link. Otherwise it starts one with HID1's own defaults, not the settings make_hid
// copies, and attaches it to the present device instead of a new one. After about 3 seconds
// without a connection it returns null, yet _hid keeps the new link, which the next call closes.
std::shared_ptr<HID1> ZV_HID_FWU::check_link() {
  if (_hid && _hid->_isConnected) return _hid;
  if (_hid) _hid->close();
  auto hid = std::make_shared<HID1>();
  start_link_thread(hid);
  _hid = hid;
  dev()->attachHID(hid);
  for (int i = 0; i < 3000 && !hid->_isConnected; ++i) sleep_ms(1);
  if (hid->_isConnected) return hid;
  Log::write("HID Not Found");
  return nullptr;
}

bool ZV_HID_FWU::send_remote_get_mode() { return dev()->remote_get_mode(1500); }

bool ZV_HID_FWU::send_remote_get_connect_status() { return dev()->remote_get_connect_status(3000); }

// The order matters: the mode is set, given a second to take effect, and then read back for the
// log. The answers are logged only; nothing is returned to the caller.
void ZV_HID_FWU::remote_link_steps(const std::shared_ptr<DeviceObj>& d) {
  d->probe(240, 1000);
  Log::write(std::string("Headset is Cconnectd? That's ") + (send_remote_get_connect_status() ? "true" : "false") + ".");
  d->remote_set_mode(true, 1200);
  sleep_ms(1000);
  Log::write(std::string("is Remote Mode? That's ") + (send_remote_get_mode() ? "true" : "false") + ".");
}

void ZV_HID_FWU::check_remote_link() {
  if (!check_link()) return;
  remote_link_steps(dev());
}

// Ends with the link still set to the bootloader; check_remote_link_leave_bootloader is the
// counterpart that clears it.
void ZV_HID_FWU::check_remote_link_via_bootloader() {
  auto hid = check_link();
  if (!hid) return;
  hid->set_bootloader(false);
  sleep_ms(2);
  hid->set_bootloader(true);
  auto d = dev();
  remote_link_steps(d);
  d->send_OTA_MODE(true);
  sleep_ms(2);
  d->send_OTA_CMD_ERASE_LOAD_REGION(10000);
  sleep_ms(2);
}

void ZV_HID_FWU::check_remote_link_leave_bootloader() {
  if (auto hid = check_link()) hid->set_bootloader(false);
}

void ZV_HID_FWU::onHIDremoved() {
  isHID = true;
  // Stored before the link is closed. An update running on another thread then fails with the code
  // already at -2, and update_with replaces only a code of 0, apart from the HFP case.
  fwu_retcode = -2;
  // The link's device and its watches end; a link left watching would open the dongle again
  // when it comes back and post its reports beside the next link's.
  if (auto hid = _hid) hid->close();
  drop_engine();
  report_step(2, "HID removed");
}

// Does not wait for a running update: it closes the link and swaps the device under it, and the
// update's own thread then unwinds. The -5 is set first so that the failure that follows does not
// become -1 or -3. Returns 0 even when no update was running.
long long ZV_HID_FWU::zv_hid_ota_abort_fwu() {
  Log::write("ZV HID ABORT OTA");
  isHID = true;
  fwu_retcode = -5;
  report_step(2, "Aborting update process ");
  if (auto hid = _hid) hid->close();
  drop_engine();
  return 0;
}

long long ZV_HID_FWU::zv_hid_ota_start_fwu(const std::string& id, const void* buf, long long len) {
  Log::write("ZV HID OTA");
  report_step(2, "Using 2.1(5)");
  isHID = true;
  _total_image_length = 0;
  std::vector<std::string> fields;
  const receiver_class kind = check_id(id, fields);
  if (kind == receiver_class::none) {
    fwu_retcode = -4;
    report_step(1, "Device ID Error");
  } else {
    _hidProductID = fields[1];
    _hidSerialNo = fields[2];
    // The class decides report lengths, block size and header. They are set before update_with,
    // because the link made inside it takes its values from these fields.
    if (kind == receiver_class::a) {
      _hidOutputReportLength = 127, _hidInputReportLength = 64, _hidBlockSize = 100, _hidHeader = {0x08, 0x80};
    } else {
      _hidOutputReportLength = 64, _hidInputReportLength = 64, _hidBlockSize = 48, _hidHeader = {0x01, 0x11};
    }
    update_with(buf, len, [this] { hid_update(); }, [this] { return _hid && _hid->_isConnected; });
  }
  return finish_update();
}

// Common course of an update over either transport. body does the transfer, and link_open tells on
// failure whether the link still stands. Standard exceptions end here; the caller learns the
// outcome from fwu_retcode.
void ZV_HID_FWU::update_with(const void* buf, long long len, const std::function<void()>& body, const std::function<bool()>& link_open) {
  report_step(2, "Analysing Image...");
  load_image_buffer(buf, len, "Headset image file");
  isOTAing = true;
  // Forgets what an earlier failed run recorded, which would otherwise decide this run's code.
  m_link_up_at_failure.reset();
  start_progress_monitor();
  try {
    run_update(body);
  } catch (const std::exception& e) {
    isOTAing = false;
    // An HFP error, a headset in a call, overrides whatever code was set before. Any other error
    // leaves an earlier code such as -5 or -2 in place.
    if (auto* z = dynamic_cast<const ZVError*>(&e); z && z->kind == ErrorKind::HFP) fwu_retcode = -7;
    // The state recorded at the moment of failure takes precedence over the present one.
    // hid_update records it before closing the dongle: a write that fails with the dongle still
    // connected gives -1, while one that fails with the link down gives -3.
    if (fwu_retcode == 0) fwu_retcode = m_link_up_at_failure.value_or(link_open()) ? -1 : -3;
  }
}

// Codes set in this class: -1 bad image or failed transfer, -2 no link, -3 headset not answering
// or lost, -4 malformed id, -5 aborted, -6 not back after the reboot, -7 headset in a call. The
// update paths set 0 once the headset is found again after the power-off.
long long ZV_HID_FWU::finish_update() {
  isOTAing = false;
  report_step(2, "fwu_retcode: " + std::to_string(fwu_retcode.load()));
  return fwu_retcode;
}

// Clears the counters before setting the new total, so that progress does not set old counts
// against it. The headset's old version is read before the images are written, and both version
// texts are stored only once the writing has succeeded.
void ZV_HID_FWU::write_headset_images(const std::shared_ptr<DeviceObj>& d) {
  d->_loadMoreCount = 0;
  d->_loadedCount = 0;
  d->rbParser.reset();
  const auto images = _rif_headset->select_images(false, isAudioDataImage);
  _total_image_length = total_of(images);
  if (isAudioDataImage) {
    report_step(2, "Headset Audio Data Updating...");
    report_step(2, "- Audio Data image length: " + std::to_string(_total_image_length.load()) + " Bytes");
  } else {
    report_step(2, "Headset Updating...");
    report_step(2, "- full image length: " + std::to_string(_total_image_length.load()) + " Bytes");
  }
  // One image stands for the version of the whole file: AUDIO_DATA in audio mode, MCU_CODE
  // otherwise. If it is absent, the throw comes before anything is written to the headset.
  const auto* key = first_named(*_rif_headset, isAudioDataImage ? ImageName::AUDIO_DATA : ImageName::MCU_CODE);
  if (!key) throw ZVError(ErrorKind::get_imageInfo_error, "Get imageInfo Error");
  const std::string new_text = version_string(key->customer_version);
  auto old = d->read_image_version(isAudioDataImage ? "AD" : "MC");
  // A headset that does not give its version does not stop the update; the old version is then
  // reported as empty text.
  const std::string old_text = old ? version_string(*old) : "";
  d->writeImages(images);
  Headset_new_version = new_text;
  Headset_old_version = old_text;
}

void ZV_HID_FWU::hid_update() {
  if (!_rif_headset) return;
  try {
    _total_image_length = 0;
    report_step(2, "Connecting HID");
    connect_hid();
    sleep_ms(2);
    if (IsHeadsetConnected) {
      write_headset_images(dev());
    }
    // With the code at anything but 0, for instance after a failed connection, no power-off is
    // sent and the link is simply closed.
    if (fwu_retcode == 0) {
      Log::write("send_POWER_OFF");
      dev()->send_raw(Bytes{0x50, 0x41, 0x07, 0x00, 0x03, 0x08, 0x00, 0x02}, "send_POWER_OFF");
      sleep_ms(4000);
      // Must be false before the wait: the probe loop in reboot_wait_hid runs only while the
      // headset counts as not connected.
      IsHeadsetConnected = false;
      reboot_wait_hid();
    }
    isOTAing = false;
    disconnect_hid();
    sleep_ms(5000);
  } catch (const std::exception& e) {
    IsUpdateFailHeadset = true;
    Headset_new_version = "Update Fail : " + error_form(e);
    Log::write(Headset_new_version);
    isOTAing = false;
    // The code of the failure depends on whether the dongle was still there when it came, which
    // the closing below no longer shows.
    m_link_up_at_failure = _hid && _hid->_isConnected;
    disconnect_hid();
    // Passed on after the cleanup so that run_update can report it and update_with can choose the
    // code.
    throw;
  }
}

void ZV_HID_FWU::reboot_wait_hid() {
  if (is_reconnecting_receiver()) {
    sleep_ms(5000);
    // Each attempt takes about 5 s; 48 of them bound the wait to the same 4 minutes as the probes.
    bool connected = false;
    for (int attempt = 0; attempt < 48 && !connected; ++attempt) connected = open_link()->_isConnected;
    if (connected) {
      report_step(2, "HID Connected");
      sleep_ms(2000);
    }
  }
  // 80 probes of up to 3 seconds each bound the wait to 240 seconds, or 4 minutes. The device is
  // fetched again in every round, because an abort or a lost dongle may have replaced it.
  for (int i = 0; i < 80 && !IsHeadsetConnected; ++i) {
    auto d = dev();
    // A link reopened above is a new HID1 without the feature index found earlier, so the index is
    // put back before each probe.
    if (_hidFeatureIdx && _hid) _hid->_featureIdx = *_hidFeatureIdx;
    try {
      IsHeadsetConnected = !d->probe(240, 3000)->result().empty();
    } catch (const ZVError& e) {
      // A headset that answers FD (in a call) is back.
      IsHeadsetConnected = e.kind == ErrorKind::HFP;
    }
    if (!d->link_up() && !IsHeadsetConnected) sleep_ms(3000);  // no link: the probe did not wait
  }
  if (!IsHeadsetConnected) {
    fwu_retcode = -6;
    report_step(1, "Reboot timeout!");
    return;
  }
  fwu_retcode = 0;
  report_step(2, isAudioDataImage ? "Headset Audio Data update completed" : "Headset update completed");
  report_step(2, "- old version: " + Headset_old_version);
  report_step(2, "- new version: " + Headset_new_version);
}

// Images the headset gives no version for are skipped, and 0xFF counts as 0. With MC 5, DC 0xFF,
// D2 unanswered, CT 7 and DP 6 the result is 0. If none answers, the result is -1, which the wider
// return type keeps apart from every 32-bit version.
long long ZV_HID_FWU::lowest_version(const std::shared_ptr<DeviceObj>& d) {
  std::optional<std::uint32_t> lowest;
  for (const char* s : {"MC", "DC", "D2", "CT", "DP"}) {
    auto v = d->read_image_version(s);
    if (!v) continue;
    const std::uint32_t value = *v == 0xFF ? 0 : *v;
    lowest = lowest ? std::min(*lowest, value) : value;
  }
  if (!lowest) return -1;
  return *lowest;
}

// On true the link is open and the caller must call disconnect_hid. On false there is nothing to
// undo: either the id was refused before connecting or the link has been closed here. An exception
// while connecting, such as from a headset in a call, counts as no answer.
bool ZV_HID_FWU::open_for_query(const std::string& id) {
  isHID = true;
  std::vector<std::string> fields;
  if (check_id(id, fields) == receiver_class::none) {
    report_step(1, "Device ID Error");
    Log::write("-1");
    return false;
  }
  _hidProductID = fields[1];
  _hidSerialNo = fields[2];
  report_step(2, "Connecting HID");
  bool answered = false;
  try {
    connect_hid();
    answered = _hid && _hid->_isConnected && IsHeadsetConnected;
  } catch (const std::exception&) {
  }
  if (!answered) {
    disconnect_hid();
    Log::write("-1");
  }
  return answered;
}

long long ZV_HID_FWU::zv_hid_get_device_version(const std::string& id, const std::string& image_name) {
  Log::write("ZV HID GET DEVICE VERSION");
  if (!open_for_query(id)) return -1;
  const std::string signature = version_signature(image_name);
  auto v = signature.empty() ? std::nullopt : dev()->read_image_version(signature);
  if (!v) {
    report_step(1, "Read Image Version Fail");
    Log::write("-1");
    disconnect_hid();
    return -1;
  }
  const std::uint32_t value = *v == 0xFF ? 0 : *v;
  Log::write(value == 0 ? "0" : version_string(value));
  disconnect_hid();
  return value;
}

long long ZV_HID_FWU::zv_hid_get_device_minversion(const std::string& id) {
  Log::write("ZV HID GET DEVICE MINVERSION");
  if (!open_for_query(id)) return -1;
  const long long lowest = lowest_version(dev());
  // Closed before the result is examined, so the success and failure paths below both leave no
  // link behind.
  disconnect_hid();
  if (lowest < 0) {
    report_step(1, "Read Image Version Fail");
    Log::write("-1");
    return -1;
  }
  Log::write(version_string(static_cast<std::uint32_t>(lowest)));
  return lowest;
}

// ---- Bluetooth SPP ----

void ZV_HID_FWU::connect_spp() {
  // Each try pauses 1 second and waits up to about 3 more with a new link object, so a headset
  // that cannot be reached costs about 12 seconds. Once a link is up, its single probe settles the
  // outcome and no further try is made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    sleep_ms(1000);
    auto spp = std::make_shared<MacdevSPP>();
    spp->macAddr = _macAddr;
    _spp = spp;
    std::weak_ptr<ZV_HID_FWU> weak = weak_from_this();
    // A fresh engine is in place before the link can report itself open, so that the engine
    // bound below is the one that stays.
    post_main([weak, spp] {
      if (auto self = weak.lock()) self->set_dev(std::make_shared<DeviceObj>());
      spp->open();
    });
    // The opening was posted, so this loop watches its flags: it ends early on a connection or
    // when the link reports no device.
    for (int i = 0; i < 3000 && !spp->_isConnected && !spp->_noBTdevice; ++i) sleep_ms(1);
    if (!spp->_isConnected) continue;
    auto d = dev();
    d->attachSPP(spp);
    report_step(2, "BT Connected");
    NotificationCenter::shared().add("BTconnected", this, [](const Bytes&) {});
    NotificationCenter::shared().add("BTDisconnected", this, [weak](const Bytes&) {
      if (auto self = weak.lock()) self->onBTremoved();
    });
    try {
      if (d->probe(240, 3000)->result().empty()) {
        report_step(1, "Headset Not Connected");
        IsHeadsetConnected = false;
        fwu_retcode = -3;
      } else {
        report_step(2, "Headset Connected");
        IsHeadsetConnected = true;
        // Unlike connect_hid, this sets the code to 0 on success, clearing what an earlier call
        // left.
        fwu_retcode = 0;
      }
    } catch (const ZVError& e) {
      // A headset in a call: the connection reports it as the update path does.
      report_step(1, "Headset Not Connected");
      IsHeadsetConnected = false;
      fwu_retcode = e.kind == ErrorKind::HFP ? -7 : -3;
    }
    return;
  }
  report_step(1, "BT Not Connected");
  IsHeadsetConnected = false;
  fwu_retcode = -2;
}

void ZV_HID_FWU::SPPconn() {
  // Held strongly, unlike in the progress monitor, so the facade lives until the self-test has
  // ended.
  auto self = shared_from_this();
  post_global([self] {
    try {
      self->spp_self_test();
    } catch (const ZVError& e) {
      Log::write(error_text(e));
    } catch (const std::exception& e) {
      Log::write(std::string("Unknown Error ") + e.what());
    }
  });
}

void ZV_HID_FWU::spp_self_test() {
  isHID = false;
  _macAddr = _sppTestAddress;
  auto spp = std::make_shared<MacdevSPP>();
  spp->macAddr = _macAddr;
  _spp = spp;
  spp->open();
  auto d = std::make_shared<DeviceObj>();
  set_dev(d);
  d->attachSPP(spp);
  sleep_ms(2000);
  if (!spp->_isConnected) {
    std::cout << "(test)SPP Not Found" << std::endl;
  } else {
    std::cout << spp->device_name() << " SPP connected" << std::endl;
    const Bytes table{0x50, 0x41, 0x06, 0x00, 0x01, 0x00, 0x3B};
    const Bytes version{0x50, 0x41, 0x06, 0x06, 0x04, 0x00, 0x34, 0x01, 0x44, 0x43};
    const std::pair<const Bytes*, const char*> requests[] = {{&table, "CMD_GET_FILESYSTEM_TABLE"},
                                                             {&version, "HID_ZV_GET_CUST_VERSION(DSP_CODE)"},
                                                             {&table, "CMD_GET_FILESYSTEM_TABLE"},
                                                             {&version, "HID_ZV_GET_CUST_VERSION(DSP_CODE)"}};
    for (const auto& [packet, name] : requests) {
      try {
        spp->send_packet(*packet, name);
      } catch (const ZVError& e) {
        // The channel went away: the self-test ends here.
        Log::write(error_text(e));
        break;
      }
      // Counts waits of 1 ms, so the logged "time" is roughly milliseconds; 3000 means that no
      // acknowledgement was seen in time.
      int polls = 0;
      while (polls < 3000 && !spp->_spp_ack.IS_ACK) {
        sleep_ms(1);
        ++polls;
      }
      Log::write("time = " + std::to_string(polls));
    }
  }
  spp->close_channel();
  _spp.reset();
}

// The facade's observers go first, so that the closing is not handled by onBTremoved as a lost
// link. The closing itself is posted, and this thread waits up to about 5 seconds for the cleared
// flag that marks its end.
void ZV_HID_FWU::disconnect_spp() {
  report_step(2, "BT Disconnecting");
  NotificationCenter::shared().remove(this);
  auto spp = _spp;
  if (spp && spp->_isConnected) {
    post_main([spp] {
      spp->drop_registrations();
      spp->close_channel();
      spp->_isConnected = false;
    });
    for (int i = 0; i < 5000 && spp->_isConnected; ++i) sleep_ms(1);
    // Forces the flag down if the posted closing did not finish in time, so later code sees the
    // link as closed either way.
    spp->_isConnected = false;
    report_step(2, "BT Disconnected");
  } else {
    report_step(2, "No BT Connected");
  }
  drop_engine();
}

void ZV_HID_FWU::onBTremoved() {
  isHID = false;
  // A lost Bluetooth link gives -3, where a removed dongle gives -2. It is stored before the
  // channel closes, so the failure of a running update keeps it.
  fwu_retcode = -3;
  report_step(1, "BT Disconnected");
  if (auto spp = _spp) spp->close_channel();
  NotificationCenter::shared().remove(this);
  if (auto spp = _spp) spp->_isConnected = false;
  drop_engine();
}

long long ZV_HID_FWU::zv_bt_spp_abort_fwu() {
  Log::write("ZV BT ARORT OTA");
  isHID = false;
  fwu_retcode = -5;
  report_step(2, "Aborting update process ");
  if (auto spp = _spp) spp->close_channel();
  NotificationCenter::shared().remove(this);
  if (auto spp = _spp) spp->_isConnected = false;
  drop_engine();
  return 0;
}

long long ZV_HID_FWU::zv_bt_spp_start_fwu(const std::string& id, const void* buf, long long len) {
  Log::write("ZV BT OTA");
  report_step(2, "Using 2.1(5)");
  isHID = false;
  _total_image_length = 0;
  if (!address_fields_ok(id)) {
    fwu_retcode = -4;
    report_step(1, "BT Address Format Error");
  } else {
    _macAddr = id;
    // spp_update records no link state when it fails, so this test, made at the time of the
    // failure, decides between -1 and -3.
    update_with(buf, len, [this] { spp_update(); }, [this] { return _spp && _spp->_isConnected; });
  }
  return finish_update();
}

void ZV_HID_FWU::spp_update() {
  if (!_rif_headset) return;
  _total_image_length = 0;
  report_step(2, "BT Connecting");
  run_global_sync([this] { connect_spp(); });
  if (IsHeadsetConnected) {
    try {
      write_headset_images(dev());
    } catch (const std::exception& e) {
      IsUpdateFailHeadset = true;
      Headset_new_version = "Update Fail : " + error_form(e);
      Log::write(Headset_new_version);
      isOTAing = false;
      Log::write("Update Fail!");
      throw;
    }
  }
  // A failed connection ends here without an exception; its code is already set and finish_update
  // returns it.
  if (fwu_retcode != 0) {
    isOTAing = false;
    run_global_sync([this] { disconnect_spp(); });
    return;
  }
  Log::write("send_POWER_OFF");
  // The headset drops its link as soon as it takes the power-off: the facade and the link stop
  // watching before it is written, so that the reboot is never taken for a lost link.
  NotificationCenter::shared().remove(this);
  auto spp = _spp;
  if (spp) {
    NotificationCenter::shared().remove(spp.get());
    spp->drop_registrations();
  }
  dev()->send_raw(Bytes{0x50, 0x41, 0x07, 0x00, 0x03, 0x08, 0x00, 0x02}, "send_POWER_OFF");
  if (spp) {
    spp->_isConnected = false;
    spp->drop_channel();
  }
  drop_engine();
  sleep_ms(1000);
  MacdevSPP::close_device_connection(_macAddr);
  sleep_ms(2000);
  // A separate link object that serves just to find the headset again; no packet is sent through
  // it here.
  auto probe = std::make_shared<MacdevSPP>();
  probe->macAddr = _macAddr;
  probe->_reboot = true;
  _spp = probe;
  // Up to 270 tries with pauses of 100 ms give 27 seconds of pauses, plus the time the openings
  // take. A cleared _noBTdevice after an opening means the headset has been found.
  for (int i = 0; i < 270; ++i) {
    probe->open();
    sleep_ms(100);
    if (!probe->_noBTdevice) break;
  }
  if (probe->_noBTdevice) {
    fwu_retcode = -6;
    report_step(1, "Reboot timeout!");
    return;
  }
  sleep_ms(5000);
  fwu_retcode = 0;
  report_step(2, isAudioDataImage ? "Headset Audio Data update completed" : "Headset update completed");
  report_step(2, "- old version: " + Headset_old_version);
  // This text comes from the image file, as set in write_headset_images; the headset is not asked
  // for its version after the reboot.
  report_step(2, "- new version: " + Headset_new_version);
}

long long ZV_HID_FWU::zv_spp_get_device_firmware_version(const std::string& address, const std::string& image_name) {
  Log::write("ZV BT GET DEVICE VERSION");
  isHID = false;
  if (!address_fields_ok(address)) {
    report_step(1, "BT Address Format Error");
    Log::write("-1");
    return -1;
  }
  _macAddr = address;
  report_step(2, "BT Connecting");
  run_global_sync([this] { connect_spp(); });
  if (!_spp || !_spp->_isConnected || !IsHeadsetConnected) {
    run_global_sync([this] { disconnect_spp(); });
    Log::write("-1");
    return -1;
  }
  const std::string signature = version_signature(image_name);
  std::optional<std::uint32_t> v;
  if (!signature.empty()) {
    auto d = dev();
    // Capturing v by reference depends on run_global_sync returning only when the work is done.
    run_global_sync([&] { v = d->read_image_version(signature); });
  }
  long long result = -1;
  if (!v) {
    report_step(1, "Read Image Version Fail");
    // Failure returns -1, whereas a stored 0xFF is returned as 0, so callers can tell the two
    // apart.
    Log::write("-1");
  } else if (*v == 0xFF) {
    Log::write("0");
    result = 0;
  } else {
    Log::write(version_string(*v));
    result = *v;
  }
  run_global_sync([this] { disconnect_spp(); });
  return result;
}

long long ZV_HID_FWU::zv_spp_get_device_minversion(const std::string& address) {
  Log::write("ZV BT GET DEVICE MINVERSION");
  isHID = false;
  long long result = -1;
  if (!address_fields_ok(address)) {
    report_step(1, "BT Address Format Error");
    Log::write("-1");
  } else {
    _macAddr = address;
    report_step(2, "BT Connecting");
    run_global_sync([this] { connect_spp(); });
    if (!_spp || !_spp->_isConnected || !IsHeadsetConnected) {
      run_global_sync([this] { disconnect_spp(); });
      Log::write("-1");
      return -1;
    }
    auto d = dev();
    run_global_sync([&] { result = lowest_version(d); });
    if (result < 0) {
      report_step(1, "Read Image Version Fail");
      Log::write("-1");
    } else {
      Log::write(version_string(static_cast<std::uint32_t>(result)));
    }
  }
  // Reached for a malformed address too, where disconnect_spp closes a link still open from before
  // or reports that there is none.
  run_global_sync([this] { disconnect_spp(); });
  return result;
}

// Works on the buffer alone, without a device. Only MCU_CODE and AUDIO_DATA are answered; any
// other name gives -1 even if the file holds such an image. An MCU_CODE version is returned as
// stored, while an AUDIO_DATA version of 0xFF becomes 0.
long long ZV_HID_FWU::zv_image_versionWithBuf(const void* buf, long long len, const std::string& image_name) {
  Log::write("ZV GET IMAGE VERSION");
  std::vector<ReadImageFile::ImageInfo> images;
  try {
    images = ReadImageFile(file_view(buf, len), true)._listImageInfo;
  } catch (const ZVError&) {
    // Bytes that are no file hold no image.
  }
  // The pointers returned lead into the local list, which outlives the reader object it was taken
  // from.
  auto first = [&](ImageName n) -> const ReadImageFile::ImageInfo* {
    for (const auto& i : images)
      if (i.name == n) return &i;
    return nullptr;
  };
  if (image_name == "MCU_CODE") {
    const auto* mcu = first(ImageName::MCU_CODE);
    if (!mcu) return -1;
    Log::write(version_string(mcu->customer_version));
    return mcu->customer_version;
  }
  if (image_name == "AUDIO_DATA") {
    const auto* audio = first(ImageName::AUDIO_DATA);
    if (!audio) {
      report_step(1, "Read Image Version Fail");
      Log::write("-1");
      return -1;
    }
    if (audio->customer_version == 0xFF) {
      Log::write("0");
      return 0;
    }
    Log::write(version_string(audio->customer_version));
    return audio->customer_version;
  }
  return -1;
}

}  // namespace tarsk
