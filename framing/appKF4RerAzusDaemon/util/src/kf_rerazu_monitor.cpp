// The camera connection monitor on the capture layer's video service. Its watch is registered on
// the monitor's own serial queue; the destructor closes the queue before ending the watch, so a
// registration still queued never runs and none outlives the monitor. A monitor whose queue gets
// no thread registers its watch on the thread that starts it, so that no camera goes unseen.
#include "hvx/keen_frame/web_cam/kf_rerazu_monitor.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "hvx/core/logger.hpp"
#include "hvx/core/thread_start.hpp"
#include "hvx/uvc/unique_id.hpp"
#include "platform/capture/video_device.hpp"
#include "platform/files.h"

namespace hvx::keen_frame::web_cam {
namespace {

namespace capture = hvx::platform::capture;

constexpr char kQueueLabel[] = "com.harvenix.queue.kfwebcam.monitor";

}  // namespace

class KfRerAzuMonitorMac::Impl {
 public:
  explicit Impl(std::shared_ptr<capture::video_service> service)
      : service_(service ? std::move(service) : uvc::VideoService()),
        work_(boost::asio::make_work_guard(queue_)) {
    StartQueue();
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    work_.reset();
    queue_.stop();
    if (thread_.joinable()) thread_.join();
    // The watch's callbacks use this object: none runs once the token is gone.
    watch_.reset();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string Unreachable() { return service_ ? service_->unreachable() : std::string(); }

  void Start() {
    if (!thread_.joinable()) StartQueue();
    if (thread_.joinable()) {
      boost::asio::post(queue_, [this] { Register(); });
    } else {
      Register();
    }
  }

 private:
  void StartQueue() {
    try {
      thread_ = StartThread(
          "the camera monitor's queue",
          [this] {
            platform::set_current_thread_name(kQueueLabel);
            queue_.run();
          },
          "the monitor watches the video capture devices from the daemon's main thread");
    } catch (const ThreadRefusedError&) {
      // Start registers the watch itself.
    }
  }

  void Register() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    HVX_LOG_INFO() << "Web cam monitor launched";
    platform::watch_ptr watch;
    if (service_) {
      watch = service_->watch([this](const capture::video_node& node) { ArrivalNotificationHandler(node); },
                              [this](const capture::video_node& node) { RemovalNotificationHandler(node); });
    }
    if (!watch) HVX_LOG_ERROR() << "Web cam monitor cannot watch the video capture devices";
    std::lock_guard lock(mutex_);
    // A second Start replaces the first watch.
    std::swap(watch_, watch);
  }

  // The capture layer reports video capture nodes only: every arrival is a camera's.
  void ArrivalNotificationHandler(const capture::video_node& node) {
    const std::string uid = uvc::UniqueIdOf(node);
    HVX_LOG_DEBUG() << "Video device" << node.card << ", uid name:" << uid << "arrived";
    NotificationCenter::Default().Post(kWasConnectedNotification, uid);
  }

  void RemovalNotificationHandler(const capture::video_node& node) {
    const std::string uid = uvc::UniqueIdOf(node);
    HVX_LOG_DEBUG() << "Video device " << node.card << ", uid name:" << uid << "removed";
    NotificationCenter::Default().Post(kWasDisconnectedNotification, uid);
  }

  std::shared_ptr<capture::video_service> service_;
  boost::asio::io_context queue_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::mutex mutex_;
  bool closed_ = false;
  platform::watch_ptr watch_;
  std::thread thread_;  // last: it runs the queue, which uses every field above
};

KfRerAzuMonitorMac::KfRerAzuMonitorMac(std::shared_ptr<capture::video_service> service)
    : impl_(std::make_unique<Impl>(std::move(service))) {}

KfRerAzuMonitorMac::~KfRerAzuMonitorMac() = default;

void KfRerAzuMonitorMac::Start() { impl_->Start(); }

std::string KfRerAzuMonitorMac::Unreachable() { return impl_->Unreachable(); }

}  // namespace hvx::keen_frame::web_cam
