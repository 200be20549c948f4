// The RFCOMM transport, its channel owner and the channel delegate.
#include "hardware_device/bluetooth_device.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "common/util/thread_start.h"

#ifdef HVX_FWU_BUILD
// The updaters' build: every line goes to the device layer's log, with a blank line after it.
#include "hardware_device/log_manager.hpp"
#define BT_LOG_ERROR(format, ...) LogManager::log(LOG_SEVERITY_ERROR, format "\n" __VA_OPT__(, ) __VA_ARGS__)
#define BT_LOG_INFO(format, ...) LogManager::log(LOG_SEVERITY_INFO, format "\n" __VA_OPT__(, ) __VA_ARGS__)
#else
#include "common/util/log.h"
#define BT_LOG_ERROR(format, ...) hvx::util::log_error(format __VA_OPT__(, ) __VA_ARGS__)
#define BT_LOG_INFO(format, ...) hvx::util::log_info(format __VA_OPT__(, ) __VA_ARGS__)
#endif

namespace hardware_device {

namespace bt = hvx::platform::bluetooth;

BluetoothRfcommDelegate::BluetoothRfcommDelegate(std::shared_ptr<bt::classic_service> service)
    : m_service(std::move(service)), m_keep_alive(boost::asio::make_work_guard(m_run_loop)) {
  std::promise<void> running;
  auto started = running.get_future();
  std::string refusal;
  // A refused thread throws, as the channel cannot be had without it: BluetoothDevice::init
  // fails its opening on it with the reason.
  if (!hvx::util::try_start_thread(
          m_channel_thread,
          [this, &running] {
            boost::asio::post(m_run_loop, [&running] { running.set_value(); });
            m_run_loop.run();
          },
          &refusal)) {
    throw std::runtime_error("no thread for its channel (" + refusal + ")");
  }
  started.wait();
}

BluetoothRfcommDelegate::~BluetoothRfcommDelegate() { deinit(); }

void BluetoothRfcommDelegate::perform(const std::function<void()>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  boost::asio::post(m_run_loop, [&] {
    task();
    done.set_value();
  });
  finished.wait();
}

bool BluetoothRfcommDelegate::connect(const std::string& address, std::uint8_t channel_id) {
  if (m_rfcomm_channel) {
    BT_LOG_ERROR("A Bluetooth RFCOMM connection is already established\n");
    return false;
  }
  int code = bt::general_error;
  if (m_service) {
    perform([&] {
      bt::rfcomm_events events;
      // The channel's callbacks are handled on the delegate's thread, in the order they came.
      events.data = [this](std::vector<std::uint8_t> block) {
        boost::asio::post(m_run_loop, [this, block = std::move(block)]() mutable { channel_data(std::move(block)); });
      };
      events.closed = [this] { boost::asio::post(m_run_loop, [this] { channel_closed(); }); };
      code = m_service->open_rfcomm(address, channel_id, std::move(events), m_rfcomm_channel);
      if (code != 0 && m_rfcomm_channel) {
        if (m_rfcomm_channel->is_open()) m_rfcomm_channel->close();
        m_rfcomm_channel.reset();
      }
    });
  }
  if (code != 0) {
    BT_LOG_ERROR("Unable to establish a Bluetooth RFCOMM connection, error code [%d]\n", code);
    return false;
  }
  std::lock_guard lock(m_channel_mutex);
  m_is_channel_open = true;
  return true;
}

bool BluetoothRfcommDelegate::write(const std::uint8_t* data, std::uint16_t length,
                                    const IHardwareDevice::abandon_check& abandoned) {
  if (length == 0) return false;
  if (!m_rfcomm_channel) {
    BT_LOG_ERROR("Attempting to write to a closed Bluetooth RFCOMM connection\n");
    return false;
  }
  std::size_t mtu = std::max<std::size_t>(1, m_rfcomm_channel->mtu());
  for (std::size_t at = 0; at < length; at += mtu) {
    std::size_t piece = std::min<std::size_t>(mtu, length - at);
    int code = m_rfcomm_channel->write_sync(std::span<const std::uint8_t>(data + at, piece), abandoned);
    if (code != 0 && abandoned && abandoned()) {
      BT_LOG_INFO("The write was given up: its owner no longer waits for the device\n");
      return false;
    }
    if (code != 0) {
      BT_LOG_ERROR("The write attempt was unsuccessful, error code [%d]\n", code);
      return false;
    }
  }
  return true;
}

void BluetoothRfcommDelegate::channel_data(std::vector<std::uint8_t> block) {
  std::lock_guard lock(m_channel_mutex);
  if (!m_is_channel_open || block.empty()) return;
  m_channel_data.push_back(std::move(block));
  m_channel_data_cv.notify_one();
}

std::uint16_t BluetoothRfcommDelegate::read(std::uint8_t* buffer, std::uint16_t length) {
  if (length == 0 || !buffer) return 0;
  std::unique_lock lock(m_channel_mutex);
  while (m_channel_data.empty()) {
    if (!m_is_channel_open) return 0;
    m_channel_data_cv.wait(lock);
  }
  // A block longer than the buffer is handed out over several reads; nothing of it is lost.
  const auto& block = m_channel_data.front();
  std::size_t count = std::min<std::size_t>(length, block.size() - m_front_offset);
  std::memcpy(buffer, block.data() + m_front_offset, count);
  m_front_offset += count;
  if (m_front_offset == block.size()) {
    m_channel_data.pop_front();
    m_front_offset = 0;
  }
  return static_cast<std::uint16_t>(count);
}

void BluetoothRfcommDelegate::stop() {
  std::lock_guard lock(m_channel_mutex);
  m_is_channel_open = false;
  m_channel_data.clear();
  m_front_offset = 0;
  m_channel_data_cv.notify_all();
}

void BluetoothRfcommDelegate::channel_closed() { stop(); }

void BluetoothRfcommDelegate::deinit() {
  if (m_ended) return;
  m_ended = true;
  stop();
  perform([this] {
    if (m_rfcomm_channel) {
      if (m_rfcomm_channel->is_open()) m_rfcomm_channel->close();
      m_rfcomm_channel.reset();
    }
  });
  m_keep_alive.reset();
  m_run_loop.stop();
  if (m_channel_thread.joinable()) m_channel_thread.join();
}

BluetoothDevice::BluetoothDevice(const std::string& path, const std::vector<std::uint8_t>& channels, int vid, int pid)
    : BluetoothDevice(path, channels, vid, pid, nullptr) {}

BluetoothDevice::BluetoothDevice(const std::string& path, const std::vector<std::uint8_t>& channels, int vid, int pid,
                                 std::shared_ptr<bt::classic_service> service)
    : HardwareDevice(path), m_channels(channels), m_service(std::move(service)) {
  m_serial_number = path;
  m_vid = vid;
  m_pid = pid;
}

BluetoothDevice::~BluetoothDevice() {
  deinit();
  cleanup();
}

bool BluetoothDevice::init() {
  if (m_rfcomm) return true;
  if (!m_service) m_service = bt::shared_bluetooth_system()->classic();
  try {
    m_rfcomm = std::make_unique<BluetoothRFCOMM>(m_service);
  } catch (const std::exception& e) {
    BT_LOG_ERROR("[Bluetooth Device] Unable to init device %s: %s\n", m_path.c_str(), e.what());
    return false;
  }
  for (std::uint8_t channel : m_channels) {
    if (!m_rfcomm->Connect(m_path, channel)) continue;
    m_read_buffer.assign(m_rfcomm->GetMTU(), 0);
    BT_LOG_INFO("[Bluetooth Device] RFCOMM connection established on channel [%hhu]\n", channel);
    return HardwareDevice::init();
  }
  BT_LOG_ERROR("[Bluetooth Device] RFCOMM connection failed\n");
  m_rfcomm.reset();
  return false;
}

void BluetoothDevice::deinit() {
  if (!m_rfcomm) return;
  if (state() == Closed && !m_read_thread.joinable()) return;  // already closed; the channel stays until cleanup
  if (!expect_disconnection()) return;
  m_rfcomm->Stop();
  HardwareDevice::deinit();
  BT_LOG_INFO("[Bluetooth Device] RFCOMM connection dropped\n");
}

void BluetoothDevice::cleanup() { m_rfcomm.reset(); }

int BluetoothDevice::read() {
  std::uint16_t n = m_rfcomm->Read(m_read_buffer.data(), static_cast<std::uint16_t>(m_read_buffer.size()));
  if (n == 0) return -1;
  m_data_callback(std::vector<std::uint8_t>(m_read_buffer.begin(), m_read_buffer.begin() + n));
  return 0;
}

bool BluetoothDevice::writeInternal(const std::vector<std::uint8_t>& bytes) { return writeInternalOrAbandon(bytes, nullptr); }

bool BluetoothDevice::writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) {
  // The channel takes 16-bit lengths; a longer string must not go out cut short as a success.
  if (bytes.size() > UINT16_MAX) {
    BT_LOG_ERROR("[Bluetooth Device] write of %zu bytes refused\n", bytes.size());
    return false;
  }
  return m_rfcomm->Write(bytes.data(), static_cast<std::uint16_t>(bytes.size()), abandoned);
}

}  // namespace hardware_device
