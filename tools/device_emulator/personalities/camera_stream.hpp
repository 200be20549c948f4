// The emulated camera's video node (kind `video`): the formats, sizes and frame intervals it
// offers, a stream format per open handle, and a stream that sends one `video_frame` event at
// t0 + k × interval while the client has a buffer free (counting the frames it could not send in
// "dropped"), the client giving each buffer back with `video_queue`.
//
// Scenario entry (kind "video", personality "camera_stream"), beside the camera's `usb` device at
// the same "bus" and "ports":
//   "card": "Harvenix Juniper", "node": "/path/standing/for/dev/video0",
//   "formats": [{"fourcc": "MJPG", "width": 1280, "height": 720, "intervals": [[1, 30], [1, 15]]}],
//   "frames": {"MJPG": ["frame0.jpg", "frame1.jpg"], "YUYV": ["frame.yuv"]},
//   "timestamp_offset_ms": 0
// Frames of a code are sent in turn; a raw code without files sends grey frames. Every frame file
// holds at most 512 KiB (so that an event line stays under the bus's 1 MiB); a raw one holds
// exactly one frame of the largest size of its code.
// Command: {"cmd": "personality", "device": ID, "streams": true} answers "streams": one
// {"handle", "streaming", "sent", "dropped"} per open handle.
// Faults: "video_deny_open" refuses the next open (code 13, EACCES); "video_enodev" ends a running
// stream with `video_error` {"code": 19} (ENODEV) at its next frame; "video_short_frame" sends
// only the first "code" bytes of the next picture (16 without a positive code), as a camera whose
// transfer broke off.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "personality.hpp"

namespace hvx::emulator {

class camera_stream : public personality {
 public:
  explicit camera_stream(const nlohmann::json& entry);

  op_reply on_open(device_context& ctx, int handle) override;
  op_reply on_op(device_context& ctx, int handle, const std::string& op, const nlohmann::json& request) override;
  void on_handle_closed(device_context& ctx, int handle) override;
  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override;

 private:
  struct format {
    std::string fourcc;
    int width = 0;
    int height = 0;
    std::vector<std::pair<long long, long long>> intervals;  // seconds per frame, numerator and denominator
    int bytes_per_line = 0;
    long long image_size = 0;  // 0 for compressed codes
  };
  struct stream {
    const format* chosen = nullptr;
    std::pair<long long, long long> interval{1, 30};
    bool streaming = false;
    int free_buffers = 0;
    std::set<long long> outstanding;
    long long next_seq = 1;
    long long dropped = 0;
    long long sent = 0;
    long long frame = 0;  // k
    std::uint64_t run = 0;
    std::chrono::steady_clock::time_point t0;
  };

  nlohmann::json describe(const stream& s) const;
  const format* find(const std::string& fourcc, int width, int height) const;
  void schedule(device_context& ctx, int handle, std::uint64_t run);
  void tick(device_context& ctx, int handle, std::uint64_t run);
  bool any_streaming_except(int handle) const;

  std::vector<format> formats_;
  std::map<std::string, std::vector<std::string>> frames_;  // hex text of each frame, per code
  long long offset_ms_ = 0;
  std::map<int, stream> streams_;
};

void register_camera_stream(personality_registry& registry);

}  // namespace hvx::emulator
