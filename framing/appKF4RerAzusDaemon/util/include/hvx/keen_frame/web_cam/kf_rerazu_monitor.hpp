// The camera connection monitor: arrivals and removals of video capture devices, reposted as the
// daemon's in-process notifications with the camera's unique id as object.
#pragma once

#include <memory>
#include <string>

#include "hvx/keen_frame/web_cam/notification_center.hpp"

namespace hvx::platform::capture {
class video_service;
}

namespace hvx::keen_frame::web_cam {

class KfRerAzuMonitor {
 public:
  virtual ~KfRerAzuMonitor() = default;
  virtual void Start() = 0;
  // Why the watched devices cannot be reached now (no connection to the device bus), so that the
  // watch waits for them; empty when it reports them. Asking tries the connection again.
  virtual std::string Unreachable() = 0;
};

// On a video service of the capture layer (when none is given, uvc::VideoService(): the one the
// UVC library opens the reported cameras through, so that each can be opened at once): its watch's
// arrivals and removals of video capture nodes, reposted on NotificationCenter::Default() as
// kWasConnectedNotification and kWasDisconnectedNotification with the unique id that
// hvx::uvc::DeviceEnumerator gives the same camera. The repost runs on the service's thread.
class KfRerAzuMonitorMac : public KfRerAzuMonitor {
 public:
  explicit KfRerAzuMonitorMac(std::shared_ptr<hvx::platform::capture::video_service> service = nullptr);
  // Ends the watch (no repost starts after it); a start still queued registers nothing.
  ~KfRerAzuMonitorMac() override;
  KfRerAzuMonitorMac(const KfRerAzuMonitorMac&) = delete;
  KfRerAzuMonitorMac& operator=(const KfRerAzuMonitorMac&) = delete;

  // Returns at once; the watch is registered on the monitor's own serial queue. Devices that
  // arrive before it is registered are not reported.
  void Start() override;
  std::string Unreachable() override;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hvx::keen_frame::web_cam
