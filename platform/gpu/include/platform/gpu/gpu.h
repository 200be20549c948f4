// A small graphics device in the shape the effects were written for: a
// device with command queues, buffers, textures, shader libraries compiled
// from source text at run time and render pipelines; command buffers that
// encode indexed draws into a drawable and present it; a layer that hands out
// drawables of a size and shows each presented one through a frame target.
// The native backend runs OpenGL ES 3 over EGL (Mesa's software renderer
// where there is no GPU): shader texts are GLSL ES 3.00 with the conventions
// of docs/highlight-library.md, each drawable is a framebuffer object read
// back when presented. Tests use the recording fake
// (platform/gpu/fake_gpu.h).
//
// A device and everything made from it are used from one thread, except
// textures made from images by a texture cache, which may be made on any
// thread and are uploaded on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvx::platform::gpu {

// The numbers are those of the interface the effects were written for.
enum class pixel_format : std::uint32_t { invalid = 0, bgra8_unorm = 80 };
enum class vertex_format : std::uint32_t { invalid = 0, float2 = 29, float3 = 30 };
enum class vertex_step_function : std::uint32_t { constant = 0, per_vertex = 1 };
enum class blend_operation : std::uint32_t { add = 0 };
enum class blend_factor : std::uint32_t { zero = 0, one = 1, source_alpha = 4, one_minus_source_alpha = 5 };
enum class primitive_type : std::uint32_t { triangle = 3 };
enum class index_type : std::uint32_t { uint16 = 0, uint32 = 1 };
enum class load_action : std::uint32_t { dont_care = 0, load = 1, clear = 2 };

class buffer {
public:
    virtual ~buffer() = default;
    // Memory shared with the processor.
    virtual void* contents() = 0;
    virtual std::size_t length() const = 0;
};

struct texture_descriptor {
    pixel_format format = pixel_format::bgra8_unorm;
    std::size_t width = 0;
    std::size_t height = 0;
};

struct region {
    std::size_t x = 0, y = 0, z = 0;
    std::size_t width = 0, height = 0, depth = 1;
};

class texture {
public:
    virtual ~texture() = default;
    virtual std::size_t width() const = 0;
    virtual std::size_t height() const = 0;
    virtual pixel_format format() const = 0;
    // Rows of bytes_per_row bytes, the first row the texture's top row.
    virtual void replace_region(const region& r, std::size_t level, const void* bytes, std::size_t bytes_per_row) = 0;
};

class function {
public:
    virtual ~function() = default;
    virtual const std::string& name() const = 0;
};

class library {
public:
    virtual ~library() = default;
    // Null when the source declares no such function.
    virtual std::shared_ptr<function> new_function(const std::string& name) = 0;
};

struct vertex_attribute_descriptor {
    vertex_format format = vertex_format::invalid;
    std::size_t offset = 0;
    std::size_t buffer_index = 0;
};

struct vertex_buffer_layout_descriptor {
    std::size_t stride = 0;
    vertex_step_function step_function = vertex_step_function::per_vertex;
    std::size_t step_rate = 1;
};

struct vertex_descriptor {
    std::array<vertex_attribute_descriptor, 8> attributes{};
    std::array<vertex_buffer_layout_descriptor, 8> layouts{};
};

struct color_attachment_descriptor {
    pixel_format format = pixel_format::invalid;
    bool blending_enabled = false;
    blend_operation rgb_blend_operation = blend_operation::add;
    blend_operation alpha_blend_operation = blend_operation::add;
    blend_factor source_rgb_blend_factor = blend_factor::one;
    blend_factor source_alpha_blend_factor = blend_factor::one;
    blend_factor destination_rgb_blend_factor = blend_factor::zero;
    blend_factor destination_alpha_blend_factor = blend_factor::zero;
};

struct render_pipeline_descriptor {
    std::shared_ptr<function> vertex_function;
    std::shared_ptr<function> fragment_function;
    std::shared_ptr<vertex_descriptor> vertex_layout;
    std::array<color_attachment_descriptor, 1> color_attachments{};
};

class render_pipeline_state {
public:
    virtual ~render_pipeline_state() = default;
};

struct clear_color {
    double red = 0, green = 0, blue = 0, alpha = 0;
};

struct render_pass_color_attachment {
    std::shared_ptr<texture> target;
    load_action load = load_action::clear;
    clear_color clear;
};

struct render_pass_descriptor {
    std::array<render_pass_color_attachment, 1> color_attachments{};
};

class drawable {
public:
    virtual ~drawable() = default;
    virtual std::shared_ptr<texture> target() const = 0;
};

class render_command_encoder {
public:
    virtual ~render_command_encoder() = default;
    virtual void set_render_pipeline_state(const std::shared_ptr<render_pipeline_state>& state) = 0;
    virtual void set_vertex_buffer(const std::shared_ptr<buffer>& b, std::size_t offset, std::size_t index) = 0;
    // Small constant data, copied at once.
    virtual void set_vertex_bytes(const void* bytes, std::size_t length, std::size_t index) = 0;
    virtual void set_fragment_buffer(const std::shared_ptr<buffer>& b, std::size_t offset, std::size_t index) = 0;
    virtual void set_fragment_texture(const std::shared_ptr<texture>& t, std::size_t index) = 0;
    virtual void draw_indexed_primitives(primitive_type primitive, std::size_t index_count, index_type type,
                                         const std::shared_ptr<buffer>& indices, std::size_t offset) = 0;
    virtual void end_encoding() = 0;
};

class command_buffer {
public:
    virtual ~command_buffer() = default;
    // Runs once the device has carried out the committed buffer.
    virtual void add_completed_handler(std::function<void()> handler) = 0;
    // Null when no encoder can be made for the pass.
    virtual std::shared_ptr<render_command_encoder> new_render_command_encoder(const render_pass_descriptor& pass) = 0;
    virtual void present(const std::shared_ptr<drawable>& d) = 0;
    virtual void commit() = 0;
};

class command_queue {
public:
    virtual ~command_queue() = default;
    // Null when none can be made.
    virtual std::shared_ptr<command_buffer> new_command_buffer() = 0;
};

// Where a layer's presented drawables go: begin_frame hands out room for
// the pixels (32-bit, premultiplied, bytes blue, green, red, alpha), end_frame
// shows them.
struct frame_pixels {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
};

class frame_target {
public:
    virtual ~frame_target() = default;
    virtual frame_pixels begin_frame(int width, int height) = 0;
    // bottom_up: the first row written is the frame's bottom row.
    virtual void end_frame(bool bottom_up) = 0;
};

class layer {
public:
    virtual ~layer() = default;
    virtual void set_drawable_size(int width, int height) = 0;
    // Null while no drawable can be had (no size, or none free).
    virtual std::shared_ptr<drawable> next_drawable() = 0;
};

// Pixels of an image, such as a captured screen frame, rows of
// bytes_per_row bytes, the first row the image's top row.
struct image_buffer {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytes_per_row = 0;
    pixel_format format = pixel_format::bgra8_unorm;
};

class texture_cache {
public:
    virtual ~texture_cache() = default;
    // Callable from any thread; null when no texture can be made.
    virtual std::shared_ptr<texture> texture_from_image(const image_buffer& image, pixel_format format,
                                                        std::size_t width, std::size_t height,
                                                        std::size_t plane) = 0;
    virtual void flush() = 0;
};

class device {
public:
    virtual ~device() = default;
    virtual std::string name() const = 0;
    // A device that cannot show anything on a display.
    virtual bool is_headless() const = 0;
    virtual std::shared_ptr<command_queue> new_command_queue() = 0;
    virtual std::shared_ptr<buffer> new_buffer(std::size_t length) = 0;
    virtual std::shared_ptr<buffer> new_buffer(const void* bytes, std::size_t length) = 0;
    virtual std::shared_ptr<texture> new_texture(const texture_descriptor& descriptor) = 0;
    // Null with the compiler's text in error when the source does not compile.
    virtual std::shared_ptr<library> new_library(const std::string& source, std::string* error) = 0;
    virtual std::shared_ptr<render_pipeline_state> new_render_pipeline_state(const render_pipeline_descriptor& d,
                                                                             std::string* error) = 0;
    virtual std::unique_ptr<layer> new_layer(frame_target& target) = 0;
    virtual std::shared_ptr<texture_cache> new_texture_cache() = 0;
};

class device_provider {
public:
    virtual ~device_provider() = default;
    // Every device of the machine; empty when there is none.
    virtual std::vector<std::shared_ptr<device>> all_devices() = 0;
};

// OpenGL ES 3 over EGL; no devices when EGL has no display.
std::unique_ptr<device_provider> make_gles_provider();

}  // namespace hvx::platform::gpu
