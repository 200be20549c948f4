// The notification centre, the global and main queues, and the scaled sleeps.
#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/util/fwu_clock.h"
#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {

NotificationCenter& NotificationCenter::shared() {
  static auto* centre = new NotificationCenter;  // lives to the end of the process
  return *centre;
}

void NotificationCenter::add(const std::string& name, const void* owner, observer call) {
  std::lock_guard lock(m_mutex);
  m_entries.push_back({name, owner, std::make_shared<registration>(std::move(call))});
}

void NotificationCenter::remove(const void* owner) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const entry& e) {
    if (e.owner != owner) return false;
    e.call->live = false;
    return true;
  });
}

void NotificationCenter::remove(const void* owner, const std::string& name) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const entry& e) {
    if (e.owner != owner || e.name != name) return false;
    e.call->live = false;
    return true;
  });
}

std::size_t NotificationCenter::count(const void* owner) {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const entry& e) { return e.owner == owner; }));
}

void NotificationCenter::post(const std::string& name, const Bytes& data) {
  std::vector<std::shared_ptr<registration>> calls;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries)
      if (e.name == name) calls.push_back(e.call);
  }
  // An observer removed while the earlier ones ran is not called any more.
  for (const auto& call : calls)
    if (call->live) call->call(data);
}

namespace {

boost::asio::thread_pool& global_pool() {
  static auto* pool = new boost::asio::thread_pool(8);  // never joined: a stuck task must not hold the exit
  return *pool;
}

boost::asio::io_context& main_context() {
  static auto* io = new boost::asio::io_context;
  // Kept busy, so that a slice with nothing to do still lasts its length.
  static auto* work = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io->get_executor());
  (void)work;
  return *io;
}

// Runs a task, catching what it throws: the library's threads never end the process.
void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    Log::write(std::string("Unknown Error ") + e.what());
  } catch (...) {
    Log::write("Unknown Error");
  }
}

}  // namespace

void post_global(std::function<void()> task) {
  boost::asio::post(global_pool(), [task = std::move(task)] { guarded(task); });
}

void run_global_sync(const std::function<void()>& task) {
  std::binary_semaphore done{0};
  post_global([&] {
    guarded(task);
    done.release();
  });
  done.acquire();
}

void post_main(std::function<void()> task) {
  boost::asio::post(main_context(), [task = std::move(task)] { guarded(task); });
}

void run_main_for(std::chrono::milliseconds slice) {
  auto& io = main_context();
  io.restart();
  io.run_for(hvx::fwu::clock::scaled(slice));
}

void sleep_ms(long long ms) {
  if (ms > 0) hvx::fwu::clock::sleep_for(std::chrono::milliseconds(ms));
}

void LinkAck::acknowledge() {
  {
    std::lock_guard lock(m_mutex);
    IS_ACK = true;
  }
  m_acknowledged.notify_all();
}

bool LinkAck::wait_for_ack(long long polls) {
  std::unique_lock lock(m_mutex);
  return hvx::fwu::clock::wait_for(m_acknowledged, lock, std::chrono::milliseconds(std::max(0LL, polls)),
                                   [this] { return IS_ACK.load(); });
}

}  // namespace tarsk
