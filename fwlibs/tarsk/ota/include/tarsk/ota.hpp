// The OTA half of libtarsk: the notification centre and queues it runs on, the expected-reply
// matcher and frame parser, the dongle's HID link, the Bluetooth SPP link, the OTA command
// engine and the update facade. Every wait goes through the scaled firmware clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "tarsk/bytes.hpp"
#include "tarsk/mmi.hpp"
#include "tarsk/read_image_file.hpp"
#include "tarsk/zv_error.hpp"

namespace hvx::platform::hid {
class hid_connection;
class hid_service;
}  // namespace hvx::platform::hid
namespace hvx::platform::bluetooth {
class rfcomm_channel;
class classic_device;
}  // namespace hvx::platform::bluetooth

namespace tarsk {

// ---- the runtime the library's classes assume ----

// The process's notification centre: observers by name, called synchronously on the posting
// thread with the posted bytes (user info "data"). An observer is removed by its owner token.
class NotificationCenter {
 public:
  using observer = std::function<void(const Bytes& data)>;
  static NotificationCenter& shared();
  void add(const std::string& name, const void* owner, observer call);
  void remove(const void* owner);
  void remove(const void* owner, const std::string& name);
  void post(const std::string& name, const Bytes& data = {});
  std::size_t count(const void* owner);

 private:
  struct registration {
    explicit registration(observer c) : call(std::move(c)) {}
    observer call;
    std::atomic<bool> live{true};
  };
  struct entry {
    std::string name;
    const void* owner;
    std::shared_ptr<registration> call;
  };
  std::mutex m_mutex;
  std::vector<entry> m_entries;
};

// The global queue (a thread pool) and the main queue (served only while a Bluetooth export
// spins it on the calling thread).
void post_global(std::function<void()> task);
void run_global_sync(const std::function<void()>& task);
void post_main(std::function<void()> task);
// Serves the main queue for a scaled slice of the given length.
void run_main_for(std::chrono::milliseconds slice);

// Sleeps a scaled span.
void sleep_ms(long long ms);

// ---- expected replies and frames ----

class ResReadInfo {
 public:
  ResReadInfo();
  std::chrono::system_clock::time_point start;
  std::atomic<bool> IS_OK{false};
  std::atomic<bool> RES_OK{false};
  std::vector<int> match_seq;
  Bytes match_data;

  // The answer, under the matcher's own lock: the intake writes it on the link's thread.
  Bytes result() const;
  void set_result(Bytes r);
  void append_result(ByteView r);
  void clear();  // the answer, IS_OK and RES_OK
  std::size_t result_size() const;

  bool match(const std::vector<Bytes>& frames);
  // The waits of the matcher: a budget of 1 ms polls, then the check.
  bool wait_response(long long budget);
  bool wait_status(long long budget);
  bool wait_status_at13(long long budget);
  bool wait_level_ok(long long budget);
  bool wait_value_and_status(long long budget, std::uint8_t value);
  bool wait_four_zero(long long budget);
  bool wait_status_or_fail(long long budget);
  bool wait_byte14_or_fail(long long budget);
  bool wait_result_code(long long budget, bool raise);

 private:
  void poll(long long budget);
  mutable std::mutex m_mutex;
  Bytes m_result;
};
using ResReadInfoPtr = std::shared_ptr<ResReadInfo>;

enum class FrameFlag : std::uint8_t { single_frame, first_fragment, last_fragment, middle_fragments, none };

struct ResMessage {
  std::uint8_t event_type = 0;
  FrameFlag ffalg = FrameFlag::none;
  std::uint8_t sequence_number = 0;
  std::uint8_t task = 0;
  std::uint8_t task_level = 0;
  std::string msg;
  std::string msg_fixed_log;
  Bytes raw_data;
  std::string header;
  std::string display_msg;
  std::chrono::system_clock::time_point receive_time = std::chrono::system_clock::now();
  MMI_P2P_STATE state = MMI_P2P_STATE::NO_DATA;
  std::vector<MMI_P2P_STATE> state_profile;
  std::vector<MMI_P2P_STATE> state_all_279;

  // "0x" and bytes 4 to 7 as "%08X" (little-endian); empty below 10 bytes.
  std::string raw_word_text() const;
  // Bytes 10 on and bytes 0 to 9; both empty for 10 bytes or fewer.
  Bytes payload_bytes() const;
  Bytes header_bytes() const;
  bool has_state(MMI_P2P_STATE s) const;
  // The same message without its fixed-format text and states.
  ResMessage clone_message() const;
};

class ResBinParser {
 public:
  // The list of pending replies is shared by the requesting thread and the link's thread: every
  // access takes the parser's lock.
  ResReadInfoPtr register_response(std::uint8_t task);
  void append_expectation(ResReadInfoPtr e);
  ResReadInfoPtr last_expectation() const;
  std::size_t expectation_count() const;
  void reset();  // buffer, list and previous sequence number

  void append_bytes(ByteView b);
  std::size_t getBufCount() const;
  std::optional<Bytes> next_frame();
  bool check_frames(const std::vector<Bytes>& frames);
  // Adds the positive OTA answers among the frames to _countResponseOTA: responses of task 6 with
  // status 0 and more than 13 bytes.
  void count_ota_answers(const std::vector<Bytes>& frames);
  std::pair<std::vector<ResMessage>, bool> parse_messages();

  bool _isCountResponseOTA = false;
  std::atomic<long long> _countResponseOTA{0};
  bool _isTracerCmd = false;
  std::string _sbTracerRes;

 private:
  mutable std::mutex m_mutex;
  Bytes _listBuf;
  std::vector<ResReadInfoPtr> _listRRI;
  long long _pre_sequence_number = -1;
};

FrameFlag frame_flag_of(std::uint8_t control);

// ---- links ----

struct LinkAck {
  std::atomic<bool> IS_OK{false};
  std::atomic<bool> IS_ACK{false};
  void reset() {
    IS_OK = false;
    IS_ACK = false;
  }
  // Sets IS_ACK and wakes whoever waits for it.
  void acknowledge();
  // The wait of `polls` polls of IS_ACK 1 ms apart (the scaled clock's), ended by the
  // acknowledgement itself instead of by the next poll; whether it came.
  bool wait_for_ack(long long polls);

 private:
  std::mutex m_mutex;
  std::condition_variable m_acknowledged;
};

// The dongle's HID link: finds the interface that matches vendor and product id, serial number
// and report sizes, watches its arrival and removal, frames commands and posts what arrives as
// "HIDDeviceDataReceived".
class HID1 : public std::enable_shared_from_this<HID1> {
 public:
  HID1();
  ~HID1();
  long long vendorId;
  std::string productId;
  std::string serialNo;
  std::atomic<bool> _isConnected{false};
  long long OutputReportLength = 127;
  long long InputReportLength = 64;
  long long _block_size = 100;
  Bytes _header{0x08, 0x80};
  std::atomic<std::uint8_t> _featureIdx{0};
  std::atomic<bool> _longwaitforforInput{false};
  long long _inputzerocount = 0;
  LinkAck _rtk_ack;

  // The body of the link's thread: looks for the dongle and serves it until close().
  void initUsb();
  void close();
  void send_output(ByteView buffer);
  void send_command(ByteView payload);
  void set_bootloader(bool enter);
  bool read_feature_reports();
  void on_input_report(Bytes report);

 private:
  void try_open(const std::string& path);
  std::shared_ptr<hvx::platform::hid::hid_service> m_service;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_closed = false;
  std::unique_ptr<hvx::platform::hid::hid_connection> m_device;
  std::string m_device_path;
};

// The headset's Serial Port link over Bluetooth.
class MacdevSPP : public std::enable_shared_from_this<MacdevSPP> {
 public:
  MacdevSPP();
  ~MacdevSPP();
  std::string macAddr;
  std::atomic<bool> _isConnected{false};
  std::atomic<bool> _reboot{false};
  std::atomic<bool> _noBTdevice{false};
  std::atomic<bool> _longwaitforforInput{false};
  LinkAck _spp_ack;

  void open();
  void write(ByteView packet, const std::string& label);
  void send_packet(ByteView packet, const std::string& label);
  // Drops the registrations and the channel without a close request.
  void drop_registrations();
  void drop_channel();
  // Closes the RFCOMM channel when there is one, with the close's log line; false without one.
  bool close_channel();
  std::string device_name();
  // The device's connection closed by the system.
  static bool close_device_connection(const std::string& address);

 private:
  void channel_closed();
  std::mutex m_mutex;
  std::shared_ptr<hvx::platform::bluetooth::classic_device> m_device;
  std::unique_ptr<hvx::platform::bluetooth::rfcomm_channel> m_channel;
  std::shared_ptr<void> m_connect_watch;
  std::shared_ptr<void> m_disconnect_watch;
  // Cleared when the two registrations are dropped; the notices they queued check it.
  std::shared_ptr<std::atomic<bool>> m_watches_live;
};

// ---- the OTA command engine ----

enum class BLEMode : std::uint8_t { NONE, BLE112, BLE267, HID };

// The role of a left or right earbud; raw values 0 to 4, no role from 5 on.
enum class GRS_STATUS : std::uint8_t { Standalone_L = 0, Standalone_R = 1, GRS_L = 2, GRS_R = 3, Unknow = 4 };
std::optional<GRS_STATUS> grs_status_from_raw(std::uint8_t raw);

class DeviceObj : public std::enable_shared_from_this<DeviceObj> {
 public:
  DeviceObj();
  ~DeviceObj();

  std::string _devName = "device";
  ResBinParser rbParser;
  // Kept for the facade's remote queries and its MMI state handling; the engine itself reads
  // none of them but _isEnableLowPowerMode.
  bool _is_sent_LQ_get = false;
  bool _is_reg_MMI = false;
  bool _isAutoRegMMI = false;
  bool _isAutoWriteTracerNvdsw = false;
  bool _isWriteTracerNvdswDone = false;
  bool _isPowerON = true;
  std::vector<ResMessage> _listLastState;
  bool _isLogFixedLogRawData = false;
  GRS_STATUS _grs_status = GRS_STATUS::Unknow;
  std::optional<FileSystemTable> _fst;
  std::atomic<long long> _loadMoreCount{0};
  std::atomic<long long> _loadedCount{0};
  std::atomic<BLEMode> _bleMode{BLEMode::NONE};
  std::atomic<bool> _isSPP{false};
  std::shared_ptr<HID1> _hid;
  std::shared_ptr<MacdevSPP> _spp;
  std::uint8_t _transmission = 0;
  std::atomic<bool> _is_long_data{false};
  std::uint32_t _chip_id = 0;
  bool _isMoreFrameRunning = false;
  bool HAS_LOG_MORE_FRAME = true;
  bool _is_using_buffer = true;
  long long _pre_sent_count = 2;
  bool _isEnableLowPowerMode = false;

  void attachHID(const std::shared_ptr<HID1>& hid);
  void attachSPP(const std::shared_ptr<MacdevSPP>& spp);
  void stop_observing();
  void hidReadData(const Bytes& r);
  void sppReadData(const Bytes& d);

  bool link_up() const;
  bool send_packet(Bytes packet, const std::string& name);
  bool send_raw(Bytes packet, const std::string& name) { return send_packet(std::move(packet), name); }

  // Requests.
  bool send_OTA_CMD_STORAGE(std::uint32_t address, std::uint32_t length, bool write, bool flag);
  bool send_OTA_CMD_STORAGE_READ(std::uint32_t address, std::uint32_t length);
  bool send_OTA_CMD_STORAGE_WRITE(std::uint32_t address, std::uint32_t length);
  Bytes send_OTA_CMD_MORE_FRAME();
  ResReadInfoPtr send_OTA_CMD_IOCTL_READ_MAX_LEN(std::uint32_t length, long long timeout_ms);
  bool send_OTA_MODE(bool enter);
  ResReadInfoPtr send_OTA_CMD_GET_IMAGE_VERSION(std::uint8_t selector, ByteView id);
  bool send_OTA_CMD_ERASE_LOAD_REGION(long long timeout_ms);
  bool send_OTA_CMD_SET_LOAD_INFO(std::uint8_t type, std::uint32_t length);
  bool send_OTA_CMD_LOAD_MORE(ByteView data);
  std::uint16_t send_OTA_CMD_CALC_LOAD_REGION_CRC(std::uint32_t length);
  std::uint32_t send_OTA_CMD_CALC_LOAD_REGION_CRC32(std::uint32_t length);
  bool send_OTA_CMD_UPDATE(std::uint8_t flag, long long timeout_ms);
  ResReadInfoPtr send_OTA_CMD(std::uint8_t command, const std::string& name);
  ResReadInfoPtr send_GET_FEATURE_IDX();
  void send_POWER_OFF();
  // Switches the headset's MMI state reports on or off; whether it answered within `budget`
  // polls of 1 ms.
  bool registerMMI(bool register_mmi, long long budget);

  // Reads.
  std::uint32_t readChipID();
  void loadChipID();
  std::uint32_t chipID();
  // A storage read whose data are fetched and dropped.
  void readStorage(std::uint32_t address, std::uint32_t length);
  // The flash from `address` in the chunks the headset gives, until `length` bytes (the read
  // asks for the length raised to a multiple of 4, so more may come) or `timeout_ms` passed.
  Bytes readFlash(std::uint32_t address, std::uint32_t length, long long timeout_ms);
  std::optional<std::uint32_t> getImageVersion(ByteView id);
  // The facade's names.
  ResReadInfoPtr probe(std::uint32_t length, long long timeout_ms) { return send_OTA_CMD_IOCTL_READ_MAX_LEN(length, timeout_ms); }
  ResReadInfoPtr get_feature_index() { return send_GET_FEATURE_IDX(); }
  std::optional<std::uint32_t> read_image_version(const std::string& signature);

  // Remote mode and tracer commands.
  void remote_set_mode(bool is_remote, long long wait_ms);
  Bytes send_lq_get(std::uint8_t command, const std::string& name, long long wait_ms, bool flag);
  bool remote_get_mode(long long wait_ms);
  bool remote_get_connect_status(long long wait_ms);
  bool write_tracer(const std::string& text);
  bool writeTracerLowPower();

  // The write flow.
  void writeImages(const std::vector<ReadImageFile::ImageInfo>& images);
  void writeFlashOTA2(const std::vector<std::pair<ImageName, Bytes>>& images, bool retry);
  void writeImageWithRetry(const Bytes& data);
  void writeImage(const Bytes& data);
  // The headset's file-system table, written like an image.
  void writeFST(const Bytes& data);
  void writeData(const Bytes& data);
  // Every block waits for its own answer; the last one is filled with FF.
  void writeDataFrames(const Bytes& data, std::size_t block);
  // The blocks as they come, the last one shorter; the positive answers are counted.
  void writeDataBatched(const Bytes& data, std::size_t block);

 private:
  // Waits for the expectation: until it is filled, the link drops or `idle_ms` pass without a
  // delivery. False when the link is down afterwards.
  bool wait(const ResReadInfoPtr& e, long long idle_ms);
  // The ending of a command answered by a response and then an event (OTA mode, update).
  bool two_answers(const ResReadInfoPtr& e, long long idle_ms);
  void check_hfp(const ResReadInfoPtr& e);
  void poll_ok(const ResReadInfoPtr& e, long long ms);
  std::counting_semaphore<1 << 20> semaphore{0};
  std::size_t block_size() const;
};
using DeviceObjPtr = std::shared_ptr<DeviceObj>;

std::string partName(std::uint32_t chip_id);

// The engine's chip-dependent write settings.
struct ChipRules {
  long long erase_ms;
  bool crc32;
  long long update_ms;
  bool mcu_last;
};
ChipRules chip_rules(std::uint32_t chip_id);

// ---- the update facade ----

class ZV_HID_FWU : public std::enable_shared_from_this<ZV_HID_FWU> {
 public:
  ZV_HID_FWU();
  ~ZV_HID_FWU();

  std::optional<ReadImageFile> _rif_file1;
  std::optional<ReadImageFile> _rif_headset;
  std::string _rif_file1_name;
  std::shared_ptr<DeviceObj> dev() const;
  void set_dev(std::shared_ptr<DeviceObj> d);
  std::shared_ptr<HID1> _hid;
  std::string _hidProductID;
  std::string _hidSerialNo;
  long long _hidOutputReportLength = 127;
  long long _hidInputReportLength = 64;
  long long _hidBlockSize = 100;
  Bytes _hidHeader{0x08, 0x80};
  std::optional<std::uint8_t> _hidFeatureIdx;
  std::shared_ptr<MacdevSPP> _spp;
  std::string _macAddr;
  std::string _updateStepInfo;
  std::atomic<long long> fwu_retcode{0};
  std::string Headset_old_version;
  std::string Headset_new_version;
  std::atomic<long long> _total_image_length{0};
  std::atomic<bool> isHID{true};
  bool isAudioDataImage = false;
  std::atomic<bool> isOTAing{false};
  std::atomic<bool> IsHeadsetConnected{false};
  bool IsUpdateFailHeadset = false;

  void report_step(int severity, const std::string& text);
  int getProgressHID() const;
  int getProgressSPP() const { return getProgressHID(); }
  void start_progress_monitor();
  void load_image_buffer(const void* bytes, long long length, const std::string& name);
  void select_headset_image();
  void run_update(const std::function<void()>& body);

  // Dongle.
  long long zv_hid_ota_start_fwu(const std::string& id, const void* buf, long long len);
  long long zv_hid_ota_abort_fwu();
  long long zv_hid_get_device_version(const std::string& id, const std::string& image_name);
  long long zv_hid_get_device_minversion(const std::string& id);
  void onHIDremoved();
  void connect_hid();
  void disconnect_hid();
  bool is_reconnecting_receiver() const;

  // Bluetooth SPP.
  long long zv_bt_spp_start_fwu(const std::string& id, const void* buf, long long len);
  long long zv_bt_spp_abort_fwu();
  long long zv_spp_get_device_firmware_version(const std::string& address, const std::string& image_name);
  long long zv_spp_get_device_minversion(const std::string& address);
  // The customer version of the file's MCU_CODE or AUDIO_DATA image (255 of AUDIO_DATA is 0);
  // -1 for any other name, a missing image or bytes that are no file.
  long long zv_image_versionWithBuf(const void* buf, long long len, const std::string& image_name);
  long long zv_hid_ota_initialize() { return zv_hid_ota_cleanup(); }
  long long zv_hid_ota_cleanup() {
    isHID = true;
    return 0;
  }
  long long zv_spp_ota_initialize() { return zv_spp_ota_cleanup(); }
  long long zv_spp_ota_cleanup() {
    isHID = false;
    return 0;
  }
  void onBTremoved();
  void connect_spp();
  void disconnect_spp();
  // The SPP self-test on the global queue: it connects to `_sppTestAddress`, sends two requests
  // twice and logs how long each waited for an answer.
  void SPPconn();
  std::string _sppTestAddress = "00:11:22:33:44:55";
  // The self-test's body, on the calling thread.
  void spp_self_test();

  // Checks of the dongle's link that no update flow calls; an error of any of their requests
  // ends the check and reaches the caller. The first probes the headset and switches the
  // remote mode on; the second leaves and re-enters the bootloader first and then enters OTA
  // mode and erases; the third only leaves the bootloader.
  void check_remote_link();
  void check_remote_link_via_bootloader();
  void check_remote_link_leave_bootloader();
  bool send_remote_get_mode();
  bool send_remote_get_connect_status();

 private:
  enum class receiver_class { none, a, b };
  receiver_class check_id(const std::string& id, std::vector<std::string>& fields) const;
  std::shared_ptr<HID1> make_hid() const;
  // A new link on its own thread with a new engine bound to it, after up to 5000 polls of 1 ms.
  std::shared_ptr<HID1> open_link();
  void hid_update();
  void spp_update();
  // A fresh engine in place of the one that lost its link; no headset, no update running.
  void drop_engine();
  // Both paths' update around their body: the image, the monitor, the codes of a failure.
  void update_with(const void* buf, long long len, const std::function<void()>& body, const std::function<bool()>& link_open);
  long long finish_update();
  // The images chosen for the headset, written with the version texts kept (both paths).
  void write_headset_images(const std::shared_ptr<DeviceObj>& d);
  // The dongle queries' opening: identifier, link and headset; false (after "-1") otherwise.
  bool open_for_query(const std::string& id);
  // The checks' link: the one connected, else one with the link's own defaults (3000 polls).
  std::shared_ptr<HID1> check_link();
  void remote_link_steps(const std::shared_ptr<DeviceObj>& d);
  void reboot_wait_hid();
  long long lowest_version(const std::shared_ptr<DeviceObj>& d);
  mutable std::mutex m_dev_mutex;
  std::shared_ptr<DeviceObj> _dev;
  // Whether the link was up when the update body failed, noted by a body that closes the link
  // on its way out; none when the body left the link as it was.
  std::optional<bool> m_link_up_at_failure;
};

// The configured identities of the maker's dongles.
struct DongleIds {
  static constexpr const char* vendor = "1A7C";
  static constexpr const char* class_a[2] = {"A101", "A102"};
  static constexpr const char* class_b[2] = {"B201", "B202"};
};

// The signature of an image name for the version queries; empty when it has none.
std::string version_signature(const std::string& image_name);
bool address_fields_ok(const std::string& address);
std::string hex_bytes(ByteView b);

}  // namespace tarsk
