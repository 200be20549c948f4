// The auto-framing daemon's one top object: it finds a supported camera, builds the controller
// service for it, writes every accepted crop to the camera as pan, tilt and zoom, follows cameras
// being connected and removed, rebuilds the service after an error and, for a user run, starts
// and stops with the user's login session.
//
// Threads: construction, Run, destruction and every camera, session, restart and error handler
// run on the thread that runs `main_loop` (handlers reach it by posting). The service's crop and
// resolution callbacks run on its event loop thread under the daemon's state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "hvx/cv/geometry.hpp"

namespace hvx::keen_frame::web_cam {

class ControllerService;
class ControllerServiceBuilder;
struct ControllerResultNotifier;

// The maker's USB vendor id: only its cameras are driven.
inline constexpr std::uint16_t KfRerAzuVendorId = 0x2B9A;

// The frame the crop-to-PTZ conversion works in for a main stream of that resolution: the
// stream's aspect ratio fitted into 1280x720 (0x720 for a height of 0).
Size ConverterFrameSize(Size resolution);

class KfRerAzuDaemon {
 public:
  struct Options {
    // The wait between a service error and the rebuild.
    std::chrono::nanoseconds restart_delay = std::chrono::seconds(3);
    // Tests; empty: whether the process runs as root.
    std::optional<bool> run_as_root;
    // Tests; empty: "idProductArray" of the main bundle's Info.plist.
    std::optional<std::vector<std::uint32_t>> product_ids;
    // Tests; empty: the builder's Build(). Called with the builder (camera and settings set) and
    // the callbacks the daemon set.
    std::function<std::unique_ptr<ControllerService>(ControllerServiceBuilder&, const ControllerResultNotifier&)>
        build_service;
  };

  explicit KfRerAzuDaemon(boost::asio::io_context& main_loop);
  KfRerAzuDaemon(boost::asio::io_context& main_loop, Options options);
  // Drops the camera arrivals and removals still waiting, ends the framing's moves (a move under
  // way first), sends the camera home when auto-framing is on, then ends every handler and the
  // service: the home is the last position written.
  ~KfRerAzuDaemon();
  KfRerAzuDaemon(const KfRerAzuDaemon&) = delete;
  KfRerAzuDaemon& operator=(const KfRerAzuDaemon&) = delete;

  // Starts at once for a root run; a user run follows its login session and starts now only
  // when the session is on the console. Returns at once, with or without a camera.
  void Run();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hvx::keen_frame::web_cam
