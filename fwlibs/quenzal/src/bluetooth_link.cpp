// The Bluetooth RFCOMM link, its socket and the per-address worker.
#include "bluetooth_link.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <map>

#include "common/util/fwu_clock.h"
#include "timers.h"
#include "state.h"

namespace quenzal {
namespace bt = hvx::platform::bluetooth;

namespace {

// Connects to a headset over RFCOMM and carries bytes both ways for the transport. BluetoothLink
// finds the channel and retries, RfcommSocket turns failures into exceptions, and the worker for
// the address owns the platform channel. Lookups, connects and disconnects are posted to the
// worker's io_context and waited for, while writes run on the caller's thread and received blocks
// enter the FIFO from the delivery thread. The reader learns of the connection's end when the
// disconnect frees the FIFO's producer handle. deviceLock guards the connection's resources and
// dataLock the handle used for pushes.
std::shared_ptr<bt::classic_service> classic() {
  auto system = bt::shared_bluetooth_system();
  return system ? system->classic() : nullptr;
}

// The device object the system knows by the address, or null.
bt::classic_device_ptr device_for(const std::shared_ptr<bt::classic_service>& service, const std::string& address) {
  return service ? service->device_with_address(address) : nullptr;
}

// Serialises the opening of RFCOMM channels across all workers.
std::mutex channel_opening_lock;

}  // namespace

// Returns the one worker of this address, made at the first request, so sockets for the same
// address share a connection. An empty address maps to the key "inquiry". The lock, the map and
// the workers are allocated with new and not deleted, because the detached worker threads may
// still run while the process tears down its static objects.
BluetoothWorkerBase& BluetoothWorkerBase::getInstance(const std::string& address) {
  static auto* registry_lock = new std::mutex;
  static auto* registry = new std::map<std::string, BluetoothWorkerBase*>;
  std::lock_guard lock(*registry_lock);
  const std::string key = address.empty() ? "inquiry" : address;
  auto it = registry->find(key);
  if (it != registry->end()) return *it->second;
  auto* worker = new BluetoothWorkerBase;  // lives until the process ends
  (*registry)[key] = worker;
  return *worker;
}

// The work guard keeps run() from returning when the queue is empty. A handler that throws makes
// run() exit by that exception, so it is swallowed and the loop enters run() again; without this
// one failed task would end the thread, and later callers of run_task would wait without end.
BluetoothWorkerBase::BluetoothWorkerBase() : m_keep_alive(boost::asio::make_work_guard(m_io)) {
  worker = std::thread([this] {
    for (;;) {
      try {
        m_io.run();
        return;
      } catch (...) {
      }
    }
  });
  worker.detach();
}

template <class Task>
void BluetoothWorkerBase::run_task(Task task) {
  if (worker.get_id() == std::this_thread::get_id()) {
    task();
    return;
  }
  // The lambda may capture the promise and the task by reference because the caller stays blocked
  // in wait() until the task has finished. The promise is set after the catch, so a throwing task
  // still wakes the caller, who then sees only whatever result the task had stored.
  std::promise<void> finished;
  auto done = finished.get_future();
  boost::asio::post(m_io, [&] {
    try {
      task();
    } catch (...) {
    }
    finished.set_value();
  });
  done.wait();
}

int BluetoothWorkerBase::getRFCOMMChannelID(const std::string& address) {
  // The lock spans the task and the reading of lastChannelID, so that a second lookup cannot
  // replace the result before this caller has returned it.
  std::lock_guard lock(sdpLock);
  run_task([&] { getRFCOMMChannelIDTask(address); });
  return lastChannelID;
}

void BluetoothWorkerBase::getRFCOMMChannelIDTask(const std::string& address) {
  lastChannelID = -1;
  auto device = device_for(classic(), address);
  if (!device) return;
  // The query's end is the device's services-update time; poll for it once a second.
  auto completed = std::make_shared<std::atomic<bool>>(false);
  // The flag is held by a shared pointer since the callback may come after the deadline, when this
  // function has already returned.
  const int started = device->perform_sdp_query([completed](int) { completed->store(true); });
  if (started == 0) {
    const auto deadline = hvx::fwu::clock::deadline_after(std::chrono::seconds(60));
    while (!completed->load() && !hvx::fwu::clock::expired(deadline))
      hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
  }
  // The cached record is consulted whether the query ended, timed out or did not start, so a
  // channel known from before still counts. With nothing cached the result stays -1, which sends
  // BluetoothLink::connect to its fallback channels.
  if (auto channel = device->cached_serial_port_channel()) lastChannelID = *channel;
}

int BluetoothWorkerBase::connectDevice(const std::string& address, int channel, pipe_t* pipe) {
  std::lock_guard lock(connectLock);
  run_task([&] { connectDeviceTask(address, channel, pipe); });
  return connectResult;
}

void BluetoothWorkerBase::connectDeviceTask(const std::string& address, int channel, pipe_t* pipe) {
  // Starting from an error lets each early return below report failure without setting the result
  // itself.
  connectResult = bt::general_error;
  {
    std::lock_guard lock(deviceLock);
    // A worker holds one connection at a time: a second connect is refused, not swapped in, until
    // a disconnect has cleared res.
    if (res) return;
  }
  auto service = classic();
  auto device = device_for(service, address);
  if (!device) return;
  if (device->is_connected()) {
    std::cout << "\tDevice is already connected, Go for socket connection" << std::endl;
    connectResult = 0;
  } else {
    std::cout << "\tSending Bluetooth Connection" << std::endl;
    connectResult = device->open_connection();
    hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
    if (connectResult != 0) {
      std::cout << "\tFailed to connect to Bluetooth Device" << std::endl;
      return;
    }
  }
  std::unique_ptr<bt::rfcomm_channel> opened;
  int status;
  // The producer is in place before the channel opens: a block that the headset sends at once
  // arrives on the delivery thread while this task still runs, and must not be lost.
  pipe_producer_t* producer = l_pipe_producer_new(pipe);
  {
    std::lock_guard data(dataLock);
    dataProducer = producer;
  }
  {
    std::lock_guard opening(channel_opening_lock);
    bt::rfcomm_events events;
    // A received block goes into the FIFO straight from the platform's delivery thread (the
    // FIFO takes pushes from any thread), not through this worker: one hand-off less per block.
    events.data = [this](std::vector<std::uint8_t> block) { rfcommChannelData(std::move(block)); };
    // The close is posted, not handled in place, because the disconnect destroys the channel,
    // which must not happen inside that channel's own callback. As this connect task occupies the
    // worker's only thread, a close that arrives early waits until res is set and then finds the
    // connection to take down.
    events.closed = [this, address] {
      boost::asio::post(m_io, [this, address] { disconnectFromDeviceTask(); });
    };
    status = service->open_rfcomm(device->address_string(), static_cast<std::uint8_t>(channel), std::move(events), opened);
  }
  if (status != 0 || !opened) {
    {
      // The handle is withdrawn under dataLock before it is freed, so a block arriving late finds
      // null instead of a freed producer.
      std::lock_guard data(dataLock);
      if (dataProducer == producer) dataProducer = nullptr;
    }
    if (producer) l_pipe_producer_free(producer);
    connectResult = bt::general_error;
    return;
  }
  // A write holds writeLock and deviceLock; the blocks the headset sends back go into the FIFO
  // under dataLock alone, so they may do so on the writing thread.
  opened->deliver_on_writer(true);
  // From here on writes and disconnects see the connection. The result and the resources change
  // together under deviceLock, and res takes over the channel and the producer, which the
  // disconnect later releases.
  std::lock_guard lock(deviceLock);
  connectResult = 0;
  res = std::make_unique<BluetoothDeviceResourcesBase>();
  res->device = std::move(device);
  res->channel = std::move(opened);
  res->producer = producer;
}

void BluetoothWorkerBase::rfcommChannelData(std::vector<std::uint8_t> block) {
  // Pushes never block here: the connection's FIFO has no limit.
  std::lock_guard data(dataLock);
  // A block that comes after the disconnect has cleared the handle is dropped, and so is an empty
  // one.
  if (dataProducer && !block.empty()) l_pipe_push(dataProducer, block.data(), block.size());
}

int BluetoothWorkerBase::writeAsync(const std::uint8_t* data, std::uint16_t length, const std::string& address) {
  (void)address;
  // Held for the whole write, so the pieces of two callers' frames do not interleave and
  // writeResult still belongs to this caller when it is returned.
  std::lock_guard lock(writeLock);
  // The platform's channel takes writes from any thread: the caller, who waits for the write's
  // end anyway, makes it itself instead of handing it to the worker and back.
  writeAsyncTask(data, length);
  return writeResult;
}

// Sends the data in MTU-sized pieces, holding deviceLock throughout so that a disconnect cannot
// take the channel away in the middle; the disconnect waits for the write to end instead. With an
// MTU of 127, 300 bytes go out as 127, 127 and 46.
void BluetoothWorkerBase::writeAsyncTask(const std::uint8_t* data, std::uint16_t length) {
  std::lock_guard lock(deviceLock);
  if (!res || !res->channel) return;
  writeResult = 0;
  // An MTU of 0 would give pieces of 0 bytes and a loop that does not advance, so 1 is the least.
  const std::size_t mtu = std::max<std::size_t>(1, res->channel->mtu());
  for (std::size_t at = 0; at < length;) {
    const std::size_t piece = std::min<std::size_t>(mtu, length - at);
    const int status = res->channel->write_sync(std::span<const std::uint8_t>(data + at, piece));
    if (status != 0) {
      // The first failed piece ends the write. Pieces before it have already gone out, so a
      // failure does not mean that the headset received nothing.
      writeResult = status;
      return;
    }
    at += piece;
  }
}

void BluetoothWorkerBase::disconnectFromDevice(const std::string& address) {
  (void)address;
  run_task([&] { disconnectFromDeviceTask(); });
}

// Takes the connection apart in a fixed order: res is moved out, pushes are stopped, the producer
// is freed and the channel is closed. Moving res out first makes a second call return early, which
// matters because a local close and the platform's closed event can both lead here for one
// connection.
void BluetoothWorkerBase::disconnectFromDeviceTask() {
  std::unique_ptr<BluetoothDeviceResourcesBase> gone;
  {
    std::lock_guard lock(deviceLock);
    gone = std::move(res);
  }
  if (!gone) return;
  {
    // No push is under way once this returns, and none comes after it.
    std::lock_guard data(dataLock);
    if (dataProducer == gone->producer) dataProducer = nullptr;
  }
  // A reader blocked on the FIFO sees the end of the data.
  if (gone->producer) l_pipe_producer_free(gone->producer);
  // Closed with neither deviceLock nor dataLock held, so callbacks that the close sets off can
  // take them.
  if (gone->channel) gone->channel->close();
}

// Opens only the device connection, no RFCOMM channel. Returns 0 when it is already up, the
// general error for an unknown device, and otherwise the status of the open.
int BluetoothWorkerBase::connectbt(const std::string& address) {
  int status = bt::general_error;
  run_task([&] {
    auto device = device_for(classic(), address);
    if (!device) return;
    if (device->is_connected()) {
      std::cout << "\tDevice is already re-connected" << std::endl;
      status = 0;
      return;
    }
    std::cout << "\tReconnecting Buds for Vurarid" << std::endl;
    status = device->open_connection();
    hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
  });
  return status;
}

void BluetoothWorkerBase::startrunloop() { pump_main_queue(1); }

void BluetoothWorkerBase::inquireWithPipe(pipe_t* pipe, std::function<void()> on_complete) {
  {
    std::lock_guard lock(deviceLock);
    // One inquiry at a time: a call made while another is pending returns at once, and its
    // on_complete is not called.
    if (inquiryProducer) return;
    inquiryProducer = l_pipe_producer_new(pipe);
  }
  boost::asio::post(m_io, [this, on_complete = std::move(on_complete)] {
    // The devices the system has connected, each as one 267-byte record.
    auto watch = classic() ? classic()->register_connect([this](const bt::classic_device_ptr& device) {
      deviceInquiryDeviceFound(device);
    }) : nullptr;
    // The registration ends before the producer is freed. A device reported later still does no
    // harm, as deviceInquiryDeviceFound checks the handle under deviceLock.
    watch.reset();
    deviceInquiryComplete();
    if (on_complete) on_complete();
  });
}

void BluetoothWorkerBase::deviceInquiryDeviceFound(const bt::classic_device_ptr& device) {
  std::lock_guard lock(deviceLock);
  if (!inquiryProducer || !device) return;
  std::uint8_t record[inquiry_record_size] = {};
  const std::string address = device->address_string();
  std::string name = device->name();
  if (name.empty()) name = address;
  // The limits leave each text a closing zero in the zeroed record: the address fills at most
  // bytes 0 to 17 and leaves 18, the name at most 19 to 265 and leaves 266, the last of the 267.
  std::memcpy(record, address.data(), std::min<std::size_t>(address.size(), 18));
  std::memcpy(record + 19, name.data(), std::min<std::size_t>(name.size(), 247));
  // The count is in elements, not bytes, so the caller's pipe must have been made with an element
  // size of inquiry_record_size.
  l_pipe_push(inquiryProducer, record, 1);
}

void BluetoothWorkerBase::deviceInquiryComplete() {
  std::lock_guard lock(deviceLock);
  // Freeing the producer gives the reader its end of data, and the null below lets a new inquiry
  // start.
  if (inquiryProducer) l_pipe_producer_free(inquiryProducer);
  inquiryProducer = nullptr;
}

RfcommSocket::RfcommSocket(std::string address, int channel) : m_address(std::move(address)), m_channel(channel) {
  if (channel <= 0) throw BluetoothExceptionBase::BluetoothException("ChannelID should be a positive int value");
}

RfcommSocket::~RfcommSocket() {
  std::cout << "\tObject destroyed" << std::endl;
  // The FIFO of a finished connection goes with its socket.
  if (m_consumer) l_pipe_consumer_free(m_consumer);
}

void RfcommSocket::connect() {
  // Elements of one byte and no limit: a bounded FIFO could block the delivery thread inside a
  // push while it holds dataLock.
  pipe_t* pipe = l_pipe_new(1, 0);
  if (!pipe) throw BluetoothExceptionBase::BluetoothException("Cannot connect");
  if (BluetoothWorkerBase::getInstance(m_address).connectDevice(m_address, m_channel, pipe) != 0) {
    l_pipe_free(pipe);
    throw BluetoothExceptionBase::BluetoothException("Cannot connect");
  }
  // The consumer is taken before the pipe's own handle is given up, so bytes that arrived during
  // the connect are still there for the first read.
  m_consumer = l_pipe_consumer_new(pipe);
  l_pipe_free(pipe);  // the worker holds the producer
}

std::size_t RfcommSocket::read(std::uint8_t* buffer, std::size_t count) {
  if (!m_consumer) throw BluetoothExceptionBase::BluetoothException("connection has been closed");
  if (!buffer) throw BluetoothExceptionBase::BluetoothException("buffer cannot be null");
  const std::size_t n = l_pipe_pop(m_consumer, buffer, count);
  // Zero means that the producer is gone and the FIFO is drained. The consumer is released here,
  // so a further read throws "connection has been closed" instead of returning 0 again.
  if (n == 0) {
    l_pipe_consumer_free(m_consumer);
    m_consumer = nullptr;
  }
  return n;
}

void RfcommSocket::write(const std::uint8_t* data, std::size_t count) {
  if (!data) throw BluetoothExceptionBase::BluetoothException("buffer cannot be null");
  if (count == 0) return;
  // The worker takes a 16-bit length, so count must not exceed 65535; BluetoothLink::send keeps it
  // to 1024.
  if (BluetoothWorkerBase::getInstance(m_address).writeAsync(data, static_cast<std::uint16_t>(count), m_address) != 0)
    throw BluetoothExceptionBase::BluetoothException("Write was unsuccessful");
}

void RfcommSocket::close() {
  std::cout << "\tClosing\n" << std::endl;
  // The consumer is left alone here because another thread may be blocked reading from it. That
  // reader wakes when the disconnect frees the producer, and the handle goes with the last read or
  // the destructor.
  BluetoothWorkerBase::getInstance(m_address).disconnectFromDevice(m_address);
}

BluetoothLink::BluetoothLink(std::string name, std::string address)
    : m_name(std::move(name)), m_address(std::move(address)) {}

BluetoothLink::~BluetoothLink() { close(); }

bool BluetoothLink::try_channel(int channel, const char* shown) {
  std::shared_ptr<RfcommSocket> socket;
  try {
    socket = std::make_shared<RfcommSocket>(m_address, channel);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    debug_logf(5, "Exception Unable to create socket %s", e.what());
    return false;
  }
  try {
    socket->connect();
  } catch (const std::exception& e) {
    debug_logf(5, "Exception Unable to connect socket %s", e.what());
    // Besides undoing a half-made attempt, this clears a connection that the worker still held for
    // the address, which would make it refuse each later try.
    socket->close();
    if (shown) {
      std::cout << "\tFailed to connect Channel ID " << shown << "\n" << std::flush;
      debug_logf(5, "Failed to connect Channel ID %s", shown);
    } else {
      std::cout << "\tFailed to connect Channel ID ID " << channel << std::endl;
      debug_logf(5, "Failed to connect Channel ID %d", channel);
    }
    return false;
  }
  if (shown) {
    std::cout << "\tConnected to channel ID " << shown << "\n" << std::flush;
    debug_logf(5, "Connected to channel ID %s", shown);
  } else {
    std::cout << "\tConnected to channel ID " << channel << std::endl;
    debug_logf(5, "Connected to channel ID %d", channel);
  }
  std::lock_guard lock(m_mutex);
  m_socket = std::move(socket);
  return true;
}

// Looks the channel up once, then makes up to six passes. A known channel is tried once per pass;
// without one, channels 1, 15 and 20 are tried in turn, up to 18 attempts in all. Each failed
// pass, the last included, is followed by a five-second wait.
bool BluetoothLink::connect() {
  m_channel = BluetoothWorkerBase::getInstance(m_address).getRFCOMMChannelID(m_address);
  std::printf("\tchannel %d\n", m_channel);
  std::fflush(stdout);
  debug_logf(5, "channel ID %d", m_channel);
  static constexpr struct {
    int channel;
    const char* shown;
  } fallbacks[] = {{1, "01"}, {15, "15"}, {20, "0x14"}};
  for (int pass = 0; pass < 6; ++pass) {
    bool connected = false;
    if (m_channel == -1) {
      for (const auto& f : fallbacks)
        if ((connected = try_channel(f.channel, f.shown))) break;
    } else {
      connected = try_channel(m_channel, nullptr);
    }
    if (connected) {
      debug_log(5, "Connected successfully, breaking the connect loop");
      return true;
    }
    debug_log(5, "Attempt Failed, Retrying after 5 seconds");
    hvx::fwu::clock::sleep_for(std::chrono::seconds(5));
  }
  return false;
}

int BluetoothLink::send(const std::uint8_t* frame, std::size_t length) {
  std::shared_ptr<RfcommSocket> socket;
  {
    std::lock_guard lock(m_mutex);
    // The copied pointer keeps the socket alive through the write even if close() runs meanwhile,
    // and m_mutex is not held while the write blocks.
    socket = m_socket;
  }
  if (!socket) return 0;
  length = std::min(length, sizeof m_write_buffer);
  std::uint8_t buffer[sizeof m_write_buffer];
  std::memcpy(buffer, frame, length);
  try {
    socket->write(buffer, length);
  } catch (const std::exception& e) {
    debug_logf(5, "Write Exception %s", e.what());
    return 0;
  }
  debug_log(5, "Sending over Socket");
  return 1;
}

const std::uint8_t* BluetoothLink::read(int& count) {
  std::shared_ptr<RfcommSocket> socket;
  {
    std::lock_guard lock(m_mutex);
    socket = m_socket;
  }
  if (!socket) return nullptr;
  // Cleared before each read, so a short block is followed by zeros and not by the rest of an
  // earlier one.
  std::memset(m_read_buffer, 0, sizeof m_read_buffer);
  try {
    count = static_cast<int>(socket->read(m_read_buffer, read_size));
  } catch (const std::exception& e) {
    debug_logf(5, "Read Exception %s", e.what());
    return nullptr;
  }
  // The end of the connection still returns the buffer, with count 0, and only an exception or a
  // missing socket returns null. A caller has to check both.
  if (count <= 0) debug_log(5, "Read failed");
  debug_log(5, "Received on socket");
  return m_read_buffer;
}

int BluetoothLink::close() {
  std::shared_ptr<RfcommSocket> socket;
  {
    std::lock_guard lock(m_mutex);
    // Moving the pointer out makes a repeated close, such as the destructor's after an explicit
    // one, skip the socket and still return 1.
    socket = std::move(m_socket);
  }
  if (socket) socket->close();
  return 1;
}

}  // namespace quenzal
