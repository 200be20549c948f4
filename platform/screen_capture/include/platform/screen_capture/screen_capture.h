// Pictures of the screen for the magnifier: a still image of one display,
// and a stream of frames of one display without chosen windows (and without
// the pointer), delivered on the caller's serial queue. Shaped like the
// capture framework the effect was written for: shareable content (displays
// and windows), content filters, stream configurations and stream outputs.
// The X11 backend reads a display's pixels through MIT-SHM and composes the
// stream's frames from the windows' Composite pixmaps with XRender whenever
// XDamage reports a change; tests use the recording fake
// (platform/screen_capture/fake_screen_capture.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::screen_capture {

// 32-bit pixels, bytes blue, green, red, alpha; rows of bytes_per_row bytes,
// the top row first.
struct pixel_buffer {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytes_per_row = 0;
};

// 'BGRA'
inline constexpr std::uint32_t pixel_format_bgra = 1111970369;

struct display {
    std::uint32_t id = 0;  // the display number of the screen
    int width = 0;         // points
    int height = 0;
};

struct window {
    std::uint32_t id = 0;  // the window's number
};

struct shareable_content {
    std::vector<display> displays;
    std::vector<window> windows;
};

struct content_filter {
    display shown;
    std::vector<window> excluded;
};

struct stream_configuration {
    bool shows_cursor = true;
    int width = 0;   // pixels
    int height = 0;
    std::uint32_t pixel_format = pixel_format_bgra;
    double minimum_frame_interval = 0;  // seconds
};

enum class output_type { screen = 0, audio = 1 };

struct sample_buffer {
    std::optional<pixel_buffer> image;  // none for a sample without picture
};

class stream_output {
public:
    virtual ~stream_output() = default;
    virtual void did_output_sample_buffer(const sample_buffer& sample, output_type type) = 0;
};

// Runs a block on the output's serial queue.
using queue = std::function<void(std::function<void()>)>;
// Completions: an empty text for success, else the failure.
using completion = std::function<void(const std::string& error)>;

class stream {
public:
    virtual ~stream() = default;
    // The stream keeps a weak reference to the output.
    virtual bool add_output(const std::shared_ptr<stream_output>& output, output_type type, queue on,
                            std::string* error) = 0;
    virtual bool remove_output(const std::shared_ptr<stream_output>& output, output_type type, std::string* error) = 0;
    // The completions run on a thread of the service, never on the caller's.
    virtual void start_capture(completion done) = 0;
    virtual void stop_capture(completion done) = 0;
};

class service {
public:
    virtual ~service() = default;
    // The display's pixels now; none when they cannot be read.
    virtual std::optional<pixel_buffer> display_image(std::uint32_t display_id) = 0;
    // The completion runs on a thread of the service with the content, or
    // with none and a failure.
    virtual void get_shareable_content(
        std::function<void(std::optional<shareable_content> content, const std::string& error)> done) = 0;
    virtual std::shared_ptr<stream> make_stream(const content_filter& filter, const stream_configuration& config) = 0;
};

// The X11 service on DISPLAY's server.
std::unique_ptr<service> make_x11_service();

}  // namespace hvx::platform::screen_capture
