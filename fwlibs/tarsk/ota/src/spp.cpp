// The headset's Serial Port link on platform/bluetooth: SDP 0x1101, an RFCOMM channel whose
// events are posted to the main queue, writes cut to the channel's MTU.
#include "platform/bluetooth/bluetooth_service.hpp"
#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {

namespace bt = hvx::platform::bluetooth;

MacdevSPP::MacdevSPP() = default;

MacdevSPP::~MacdevSPP() {
  NotificationCenter::shared().remove(this);
  std::unique_ptr<bt::rfcomm_channel> channel;
  {
    std::lock_guard lock(m_mutex);
    channel = std::move(m_channel);
  }
  if (channel) channel->close();
}

bool MacdevSPP::close_channel() {
  std::unique_ptr<bt::rfcomm_channel> channel;
  {
    std::lock_guard lock(m_mutex);
    channel = std::move(m_channel);
  }
  if (!channel) return false;
  // The platform's close has no status of its own: a channel that was there closes with 0.
  channel->close();
  Log::write("rfcommChannel close return = Optional(0)");
  return true;
}

std::string MacdevSPP::device_name() {
  std::lock_guard lock(m_mutex);
  return m_device ? m_device->name() : std::string();
}

void MacdevSPP::open() {
  _noBTdevice = false;
  auto classic = bt::shared_bluetooth_system()->classic();
  auto device = classic->device_with_address(macAddr);
  if (_reboot) {
    if (device && device->is_connected()) {
      Log::write(device->name() + " BT connected");
      _reboot = false;
    } else {
      _noBTdevice = true;
    }
    return;
  }
  if (!device) {
    _noBTdevice = true;
    Log::write("BT device not found: " + macAddr);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_device = device;
  }
  const std::string name = device->name();
  std::weak_ptr<MacdevSPP> weak = weak_from_this();
  // A notice already on the main queue when the registrations are dropped finds them gone there.
  auto live = std::make_shared<std::atomic<bool>>(true);
  auto connect_watch = classic->register_connect([weak, live, address = macAddr](const bt::classic_device_ptr& d) {
    if (!bt::same_address(d->address_string(), address)) return;
    post_main([weak, live, name = d->name()] {
      if (!weak.lock() || !*live) return;
      Log::write(name + " BT connected.");
      NotificationCenter::shared().post("BTconnected");
    });
  });
  auto disconnect_watch = classic->register_disconnect(device, [weak, live, name](const bt::classic_device_ptr&) {
    post_main([weak, live, name] {
      if (!weak.lock() || !*live) return;
      Log::write(name + " BT disconnected.");
      NotificationCenter::shared().post("BTDisconnected");
    });
  });
  {
    std::lock_guard lock(m_mutex);
    if (m_watches_live) *m_watches_live = false;
    m_watches_live = live;
    m_connect_watch = std::shared_ptr<void>(std::move(connect_watch));
    m_disconnect_watch = std::shared_ptr<void>(std::move(disconnect_watch));
  }
  Log::write("BT device: " + name + ", mac address: " + device->address_string() + "\n");
  auto channel_id = device->cached_serial_port_channel();
  if (!channel_id) {
    // Not cached yet: ask the device for its records (its serial-port service, 0x1101).
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (device->perform_sdp_query([done](int) { *done = true; }) == 0)
      for (int i = 0; i < 3000 && !*done; ++i) sleep_ms(1);
    channel_id = device->cached_serial_port_channel();
  }
  if (!channel_id) {
    Log::write("Error - no spp service in selected device.  ***This should never happen since the selector forces the user to select only devices with spp.***\n");
    return;
  }
  Log::write("rfcommChannelID = " + std::to_string(*channel_id));
  bt::rfcomm_events events;
  events.data = [weak](std::vector<std::uint8_t> block) {
    post_main([weak, block = std::move(block)] {
      auto self = weak.lock();
      if (!self) return;
      self->_spp_ack.acknowledge();
      NotificationCenter::shared().post("SPPDeviceDataReceived", block);
    });
  };
  events.closed = [weak] {
    post_main([weak] {
      if (auto self = weak.lock()) self->channel_closed();
    });
  };
  std::unique_ptr<bt::rfcomm_channel> channel;
  const int status = classic->open_rfcomm(macAddr, *channel_id, std::move(events), channel);
  Log::write("rfcommchannel open return = " + std::to_string(status));
  if (status != 0 || !channel) {
    Log::write("Error - open sequence failed.***\n");
    Log::write(name + " rfcomm channel can not be opened, error:" + std::to_string(status) + ".");
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_channel = std::move(channel);
  }
  _isConnected = true;
  Log::write(name + " rfcomm channel opened.");
}

void MacdevSPP::channel_closed() {
  _isConnected = false;
  Log::write(macAddr + " rfcomm channel closed.");
  NotificationCenter::shared().remove(this);
  drop_registrations();
  drop_channel();
}

void MacdevSPP::drop_registrations() {
  std::shared_ptr<void> a, b;
  {
    std::lock_guard lock(m_mutex);
    if (m_watches_live) *m_watches_live = false;
    m_watches_live.reset();
    a = std::move(m_disconnect_watch);
    b = std::move(m_connect_watch);
  }
}

void MacdevSPP::drop_channel() {
  std::unique_ptr<bt::rfcomm_channel> channel;
  {
    std::lock_guard lock(m_mutex);
    channel = std::move(m_channel);
  }
  if (channel) channel->close();
}

void MacdevSPP::write(ByteView packet, const std::string& label) {
  _spp_ack.reset();
  _longwaitforforInput = packet.size() == 8 && (packet[6] == 0x30 || packet[6] == 0x35 || packet[6] == 0x39 || packet[6] == 0x3D);
  Log::write("[" + label + "]");
  Log::write("Sending output: [" + hex_bytes(packet) + "]");
  std::lock_guard lock(m_mutex);
  if (!m_channel) return;
  const std::size_t mtu = std::max<std::size_t>(1, m_channel->mtu());
  for (std::size_t at = 0; at < packet.size(); at += mtu)
    m_channel->write_sync(packet.subspan(at, std::min(mtu, packet.size() - at)));
}

void MacdevSPP::send_packet(ByteView packet, const std::string& label) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_channel) throw ZVError(ErrorKind::sent_data_error, "no channel");
  }
  write(packet, label);
}

bool MacdevSPP::close_device_connection(const std::string& address) {
  auto device = bt::shared_bluetooth_system()->classic()->device_with_address(address);
  return device && device->close_connection() == 0;
}

}  // namespace tarsk
