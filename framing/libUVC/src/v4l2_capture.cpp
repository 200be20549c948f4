// Capture from a camera's video node: the format cache, the choice of format and frame interval,
// and the delivery of pictures to the capture surfaces.
#include "hvx/uvc/v4l2_capture.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "hvx/core/logger.hpp"
#include "hvx/core/number_text.hpp"
#include "hvx/image/pixel_buffer_frame.hpp"
#include "platform/capture/video_device.hpp"

namespace hvx::uvc {
namespace {

namespace capture = platform::capture;

std::string ErrorText(int error) { return std::strerror(error); }

// The ranges of one format as a device lists them: a discrete interval is the fixed rate (r, r),
// a range of intervals runs from the rate of its longest interval to that of its shortest.
std::vector<V4L2Capture::FrameRateRange> RangesOf(const capture::format_size& f) {
  // A fraction with a zero numerator or denominator has no usable rate and would put a zero into
  // the divisions below, so that interval is skipped. A format whose intervals are all skipped
  // comes back with an empty list, which callers must expect.
  std::vector<V4L2Capture::FrameRateRange> ranges;
  for (const capture::frame_interval& i : f.intervals) {
    if (i.min.numerator == 0 || i.min.denominator == 0 || i.max.numerator == 0 || i.max.denominator == 0) continue;
    V4L2Capture::FrameRateRange r;
    // The shortest interval gives the highest rate, so min and max change places: intervals from
    // 1/30 s to 1/5 s become rates from 5 to 30.
    r.max_rate = static_cast<float>(i.min.denominator) / static_cast<float>(i.min.numerator);
    r.min_rate = static_cast<float>(i.max.denominator) / static_cast<float>(i.max.numerator);
    // The exact fractions stay beside the rounded float rates because the device is later told a
    // fraction, taken from these fields.
    r.min_duration_numerator = i.min.numerator;
    r.min_duration_denominator = i.min.denominator;
    r.max_duration_numerator = i.max.numerator;
    r.max_duration_denominator = i.max.denominator;
    ranges.push_back(r);
  }
  return ranges;
}

// Ascending by top rate; ranges whose top rates lie within 0.1 by their bottom rate.
void GetSorted(std::vector<V4L2Capture::FrameRateRange>& ranges) {
  // The tolerance lets 29.97 and 30 count as one top rate, so their bottom rates decide. Both
  // passes in DoSetRequestedStreamFormat walk the ranges in this order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    if (std::fabs(a.max_rate - b.max_rate) < 0.1f) return a.min_rate < b.min_rate;
    return a.max_rate < b.max_rate;
  });
}

}  // namespace

V4L2Capture::V4L2Capture(const capture::video_node& node, std::shared_ptr<capture::video_service> service)
    : description_(node.card + " (" + node.node.path + ")") {
  if (!service) service = capture::shared_video_service();
  if (!service) throw RuntimeErrorWithStackTrace("Failed to create AVCapture Device Input: " + ErrorText(ENODEV));
  int error = 0;
  // Past this point a null device_ means that access was denied. The object stays usable in that
  // state, so the other methods test device_ or rely on the format cache being empty.
  device_ = service->open(node, error);
  if (device_) return;
  if (error == EACCES) {
    // As on a system whose user refused the camera: the capture exists and presents nothing.
    HVX_LOG_ERROR() << "uvc::Capture: access to camera is denied";
    return;
  }
  throw RuntimeErrorWithStackTrace("Failed to create AVCapture Device Input: " + ErrorText(error));
}

// An exception leaving a destructor would end the program, so a failing stop is swallowed and the
// surfaces are still removed.
V4L2Capture::~V4L2Capture() {
  try {
    CaptureSession::Stop();
  } catch (...) {
  }
  RemoveAllSurfaces();
}

// Fills the cache on first need. A failed or empty enumeration stores nothing, so the next query
// asks the device again; once filled, the list is kept and later calls return at once.
void V4L2Capture::InitCaptureFormats() const {
  if (!formats_.empty() || !device_) return;
  std::vector<capture::format_size> listed;
  if (device_->enumerate(listed) != 0) return;
  std::vector<CaptureDeviceFormat> kept;
  for (const capture::format_size& f : listed) {
    image::ColorFormat color = image::MacFourCharToColorFormat(capture::pixel_format_type_of(f.fourcc));
    // A pixel format with no matching color format could not be requested through this interface,
    // and a zero size describes no picture.
    if (color == image::ColorFormat::Invalid || f.width == 0 || f.height == 0) continue;
    CaptureDeviceFormat record;
    record.color_format = color;
    record.size = {static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height)};
    record.ranges = RangesOf(f);
    GetSorted(record.ranges);
    record.fourcc = f.fourcc;
    kept.push_back(std::move(record));
  }
  if (kept.empty()) return;
  // Color formats keep the order in which the device first names them, and sizes ascend within
  // each. A listing of MJPG 1280x720, YUYV 640x360, MJPG 640x360 becomes MJPG 640x360, MJPG
  // 1280x720, YUYV 640x360.
  std::vector<image::ColorFormat> order;
  for (const auto& r : kept)
    if (std::find(order.begin(), order.end(), r.color_format) == order.end()) order.push_back(r.color_format);
  auto rank = [&](image::ColorFormat c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  std::stable_sort(kept.begin(), kept.end(), [&](const CaptureDeviceFormat& a, const CaptureDeviceFormat& b) {
    if (rank(a.color_format) != rank(b.color_format)) return rank(a.color_format) < rank(b.color_format);
    if (a.size.width != b.size.width) return a.size.width < b.size.width;
    return a.size.height < b.size.height;
  });
  formats_ = std::move(kept);
}

const std::vector<V4L2Capture::CaptureDeviceFormat>& V4L2Capture::capture_formats() const {
  InitCaptureFormats();
  return formats_;
}

void V4L2Capture::DoGetSupportedColorFormats(std::vector<image::ColorFormat>& formats) const {
  formats.clear();
  InitCaptureFormats();
  for (const auto& r : formats_)
    if (std::find(formats.begin(), formats.end(), r.color_format) == formats.end()) formats.push_back(r.color_format);
}

void V4L2Capture::DoGetSupportedResolutions(std::vector<Size>& sizes, image::ColorFormat format) const {
  sizes.clear();
  // Filled here too, so that this is a right answer as the first query.
  InitCaptureFormats();
  for (const auto& r : formats_)
    if (r.color_format == format) sizes.push_back(r.size);
  std::sort(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
}

// The answer spans the lowest and highest rate of the first matching record and does not tell of
// gaps: fixed rates of 15 and 30 give {15, 30} although 20 is not offered. {0, 0} stands for an
// unknown format or one without usable intervals.
FPSRange V4L2Capture::DoGetSupportedFPS(image::ColorFormat format, const Size& size) const {
  InitCaptureFormats();
  for (const auto& r : formats_) {
    if (r.color_format != format || r.size != size) continue;
    if (r.ranges.empty()) return {0, 0};
    FPSRange range{r.ranges.front().min_rate, r.ranges.front().max_rate};
    for (const auto& x : r.ranges) {
      range.min = std::min(range.min, x.min_rate);
      range.max = std::max(range.max, x.max_rate);
    }
    return range;
  }
  return {0, 0};
}

video::CaptureFormat V4L2Capture::DoGetCurrentFormat() const {
  capture::stream_format f;
  // Asked of the device every time instead of being remembered, so the answer is what the node is
  // set to now. A missing device or a failed query gives a default-constructed format.
  if (!device_ || device_->get_format(f) != 0) return {};
  return {image::MacFourCharToColorFormat(capture::pixel_format_type_of(f.fourcc)),
          {static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height)}};
}

// Turns the interval into its reciprocal, so 1/30 s reads as 30. Zero means that no rate is known.
float V4L2Capture::DoGetCurrentFPS() const {
  capture::fraction interval;
  if (!device_ || device_->get_frame_interval(interval) != 0 || interval.numerator == 0 || interval.denominator == 0) {
    return 0;
  }
  double seconds = static_cast<double>(interval.numerator) / interval.denominator;
  if (std::fabs(seconds) <= 1e-12) return 0;
  return static_cast<float>(1.0 / seconds);
}

image::FrameFormat V4L2Capture::CurrentFrameFormat() const {
  video::CaptureFormat current = DoGetCurrentFormat();
  return {current.color_format, current.size, 0};
}

// Keeps the rate of the last accepted request, so changing the picture size does not reset it.
void V4L2Capture::DoSetRequestedFormat(image::ColorFormat format, const Size& size) {
  DoSetRequestedStreamFormat(format, size, requested_fps_);
}

void V4L2Capture::DoSetRequestedFPS(float fps) {
  // The device is configured with format and rate together, so a new rate is applied by requesting
  // the current format again.
  video::CaptureFormat current = DoGetCurrentFormat();
  DoSetRequestedStreamFormat(current.color_format, current.size, fps);
}

void V4L2Capture::DoSetRequestedStreamFormat(image::ColorFormat format, const Size& size, float fps) {
  // A rate of zero, or within 0.00001 of it, asks for the default of 30. The sign is tested after
  // that, so a tiny negative rounding error does not throw.
  const float rate = std::fabs(fps) <= 1e-5f ? 30.0f : fps;
  if (rate < 0) throw RuntimeErrorWithStackTrace("Invalid requested FPS: " + FloatToStringImpl(rate, 2));
  InitCaptureFormats();
  auto record = std::find_if(formats_.begin(), formats_.end(), [&](const CaptureDeviceFormat& r) {
    return r.color_format == format && r.size == size;
  });
  // Without an open device the cache is empty, so this throw also keeps the code below from
  // reaching a null device_.
  if (record == formats_.end()) {
    throw RuntimeErrorWithStackTrace("Requested capture format " + video::ToString(video::CaptureFormat{format, size}) +
                                     " is not suppported by the device");
  }
  // The device refuses a new format while another stream uses it, as a device locked by another
  // process refuses its configuration.
  capture::stream_format wanted{record->fourcc, static_cast<std::uint32_t>(size.width),
                                static_cast<std::uint32_t>(size.height), 0, 0};
  if (int e = device_->set_format(wanted); e != 0) {
    if (e == EBUSY) throw RuntimeErrorWithStackTrace("Failed to lock Capture device for configuration: " + ErrorText(e));
    throw RuntimeErrorWithStackTrace("Failed to set current Capture Format: " + ErrorText(e));
  }
  // Stored only after the device took the format: a refused request leaves the earlier rate in
  // place for DoSetRequestedFormat.
  requested_fps_ = rate;
  const auto& ranges = record->ranges;
  if (ranges.empty()) return;

  // First pass: the first range reaching the rate (or within 0.1 of it), else the last one.
  std::size_t chosen = ranges.size() - 1;
  float chosen_max = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].max_rate > rate || std::fabs(ranges[i].max_rate - rate) < 0.1f) {
      chosen = i;
      chosen_max = ranges[i].max_rate;
      break;
    }
  }
  // Second pass: among ranges of about the same top rate, the one with the highest bottom rate
  // still below the rate.
  if (chosen_max != 0 && rate > ranges[chosen].min_rate) {
    for (std::size_t i = chosen; i < ranges.size(); ++i) {
      if (!(rate > ranges[i].min_rate && std::fabs(ranges[i].max_rate - chosen_max) < 0.1f)) break;
      chosen = i;
    }
  }
  const FrameRateRange& r = ranges[chosen];
  // The minimum frame duration is what the device is told.
  capture::fraction duration{r.max_duration_numerator, r.max_duration_denominator};
  if (rate > r.min_rate) {
    if (r.max_rate > rate) {
      // 1 / rate in the time scale of the range's shortest duration.
      auto value = static_cast<std::uint32_t>(std::llround(static_cast<double>(r.min_duration_denominator) / rate));
      duration = {std::max<std::uint32_t>(value, 1), r.min_duration_denominator};
    } else {
      // The rate is at or above the top of the range, so the shortest interval is the nearest on
      // offer: 60 requested from 5-30 gives 1/30.
      duration = {r.min_duration_numerator, r.min_duration_denominator};
    }
  }
  if (int e = device_->set_frame_interval(duration); e != 0) {
    throw RuntimeErrorWithStackTrace("Failed to set current Capture Format: " + ErrorText(e));
  }
}

void V4L2Capture::DoStart() {
  // These flags belong to one run. They are reset before the stream starts because the frame and
  // error handlers read them.
  timestamp_source_detected_ = false;
  use_sample_timestamp_ = false;
  use_sample_timecode_ = false;
  did_warn_plane_count_ = false;
  error_stop_notified_ = false;
  // Surfaces learn the format before a picture can reach them. With access denied they are started
  // too, with the empty format, and get no pictures.
  SurfaceStart(CurrentFrameFormat());
  if (!device_) return;
  // Set before the stream starts, since OnStreamError passes an error on only while this is true.
  running_ = true;
  int e = device_->start(
      StreamBuffers, [this](const capture::captured_frame& f) { OnFrame(f); }, [this](int error) { OnStreamError(error); });
  if (e == 0) return;
  // Undoes the steps above, so that surfaces told of a start also hear of the stop before the
  // exception leaves.
  running_ = false;
  SurfaceStop();
  if (e == ENODEV) throw RuntimeErrorWithStackTrace("Capture device " + description_ + " is not available anymore");
  if (e == EBUSY) throw RuntimeErrorWithStackTrace("Failed to lock Capture device for configuration: " + ErrorText(e));
  throw RuntimeErrorWithStackTrace("Failed to start Capture Session: " + ErrorText(e));
}

void V4L2Capture::DoStop() {
  // Cleared first, so an error reported while the stream is being stopped is logged but not
  // announced to the surfaces. They are told of the stop after the device has ended its stream.
  running_ = false;
  if (device_) device_->stop();
  SurfaceStop();
}

std::pair<std::chrono::steady_clock::time_point, Timecode> V4L2Capture::TimesOf(const capture::captured_frame& frame) {
  const auto now = std::chrono::steady_clock::now();
  // The first frame of a run picks the clock for the whole run, so that times from two sources are
  // not mixed frame by frame.
  if (!timestamp_source_detected_) {
    timestamp_source_detected_ = true;
    // The frame's own stamp is trusted only if it lies within the last second and not in the
    // future. A stamp 2000 ms old fails this, and the arrival time is used instead.
    use_sample_timestamp_ = frame.timestamp_valid && frame.timestamp > now - std::chrono::seconds(1) && frame.timestamp < now;
    HVX_LOG_DEBUG() << (use_sample_timestamp_ ? "uvc::Capture: Using Sample as source for timestamp"
                                              : "uvc::Capture: Using steady_clock as source for timestamp");
    // The timecode needs just a valid stamp, however old, so the two sources can differ within one
    // run.
    use_sample_timecode_ = frame.timestamp_valid;
    HVX_LOG_DEBUG() << (use_sample_timecode_ ? "uvc::Capture: Using Sample as source for timecode"
                                             : "uvc::Capture: Using steady_clock as source for timecode");
  }
  auto timestamp = now;
  if (use_sample_timestamp_) {
    if (frame.timestamp_valid) {
      timestamp = frame.timestamp;
    } else {
      // One frame without a stamp moves the rest of the run to the steady clock; the flag is not
      // set again before the next start.
      use_sample_timestamp_ = false;
    }
  }
  Timecode timecode = Timecode::FromSteadyClock(timestamp);
  if (use_sample_timecode_) {
    if (frame.timestamp_valid) {
      timecode = Timecode::FromSteadyClock(frame.timestamp);
    } else {
      use_sample_timecode_ = false;
    }
  }
  return {timestamp, timecode};
}

void V4L2Capture::OnFrame(const capture::captured_frame& frame) {
  // Runs before the planar check, so even a picture that is then dropped settles the clock sources
  // of the run.
  auto [timestamp, timecode] = TimesOf(frame);
  if (frame.buffer->plane_count() > 0) {
    // One warning per run is enough; at 30 frames a second the log would otherwise fill with the
    // same line.
    if (!did_warn_plane_count_) {
      did_warn_plane_count_ = true;
      HVX_LOG_WARNING() << "UVC Capture: received planar PixelBuffer with" << frame.buffer->plane_count()
                        << "planes - it is not yet supported";
    }
    return;
  }
  std::unique_ptr<image::CVPixelBufferFrame> picture;
  try {
    picture = std::make_unique<image::CVPixelBufferFrame>(frame.buffer, timestamp, timecode);
  } catch (...) {
    return;  // a picture no frame can stand for is dropped
  }
  SurfacePresent(*picture);
}

void V4L2Capture::OnStreamError(int error) {
  HVX_LOG_ERROR() << "Capture Session error:" << ErrorText(error);
  // The exchange lets just the first error of a run through, so surfaces hear of the end once
  // however many errors follow. running_ stays true here until DoStop clears it.
  if (running_ && !error_stop_notified_.exchange(true)) SurfaceAboutToStop();
}

}  // namespace hvx::uvc
