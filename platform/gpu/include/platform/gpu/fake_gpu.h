// A graphics device for tests: it carries nothing out, but records every
// buffer, library, pipeline and draw (with copies of the bound constant data
// as it was at the draw), and can be told to fail at each step.
#pragma once

#include <atomic>
#include <map>

#include "platform/gpu/gpu.h"

namespace hvx::platform::gpu {

struct fake_draw {
    std::shared_ptr<render_pipeline_state> pipeline;
    std::map<std::size_t, std::shared_ptr<buffer>> vertex_buffers;
    std::map<std::size_t, std::vector<std::uint8_t>> vertex_bytes;
    std::map<std::size_t, std::shared_ptr<buffer>> fragment_buffers;
    // The fragment buffers' contents at the draw.
    std::map<std::size_t, std::vector<std::uint8_t>> fragment_contents;
    std::map<std::size_t, std::shared_ptr<texture>> fragment_textures;
    // The positions bound at index 0 at the draw, as floats.
    std::vector<float> positions;
    primitive_type primitive = primitive_type::triangle;
    std::size_t index_count = 0;
    index_type indices = index_type::uint16;
    std::vector<std::uint16_t> index_values;
    render_pass_descriptor pass;
    // The frame target of the drawable drawn into (the layer's owner).
    const frame_target* target = nullptr;

    // The fragment buffer at the index read as floats.
    std::vector<float> fragment_floats(std::size_t index) const;
    std::vector<float> vertex_floats(std::size_t index) const;
};

struct fake_texture_record {
    std::size_t width = 0;
    std::size_t height = 0;
    int replacements = 0;
    std::size_t last_bytes_per_row = 0;
    std::vector<std::uint8_t> last_bytes;  // width x height x 4 bytes as last replaced
};

class fake_texture : public texture {
public:
    fake_texture(std::size_t width, std::size_t height, pixel_format format)
        : record_(std::make_shared<fake_texture_record>()), format_(format) {
        record_->width = width;
        record_->height = height;
    }
    std::size_t width() const override { return record_->width; }
    std::size_t height() const override { return record_->height; }
    pixel_format format() const override { return format_; }
    void replace_region(const region& r, std::size_t level, const void* bytes, std::size_t bytes_per_row) override;
    const fake_texture_record& record() const { return *record_; }

    // Set when the texture was made from an image by a texture cache.
    image_buffer source_image;
    // Set for a drawable's texture: where it is shown.
    const frame_target* sink = nullptr;

private:
    std::shared_ptr<fake_texture_record> record_;
    pixel_format format_;
};

class fake_pipeline : public render_pipeline_state {
public:
    explicit fake_pipeline(render_pipeline_descriptor d) : descriptor(std::move(d)) {}
    render_pipeline_descriptor descriptor;
};

class fake_device : public device {
public:
    explicit fake_device(std::string name = "fake", bool headless = false) : name_(std::move(name)), headless_(headless) {}

    std::string name() const override { return name_; }
    bool is_headless() const override { return headless_; }
    std::shared_ptr<command_queue> new_command_queue() override;
    std::shared_ptr<buffer> new_buffer(std::size_t length) override;
    std::shared_ptr<buffer> new_buffer(const void* bytes, std::size_t length) override;
    std::shared_ptr<texture> new_texture(const texture_descriptor& descriptor) override;
    std::shared_ptr<library> new_library(const std::string& source, std::string* error) override;
    std::shared_ptr<render_pipeline_state> new_render_pipeline_state(const render_pipeline_descriptor& d,
                                                                     std::string* error) override;
    std::unique_ptr<layer> new_layer(frame_target& target) override;
    std::shared_ptr<texture_cache> new_texture_cache() override;

    // What was made and done, in order.
    std::vector<std::size_t> buffer_lengths;
    std::vector<std::string> library_sources;
    std::vector<std::shared_ptr<fake_pipeline>> pipelines;
    std::vector<fake_draw> draws;
    int command_queues = 0;
    int command_buffers = 0;
    int commits = 0;
    int presents = 0;
    int texture_caches = 0;
    // Completion handlers that wait for complete_all() while deferring.
    std::vector<std::function<void()>> pending_completions;

    // Failure switches.
    bool fail_command_queue = false;
    int fail_command_buffers = 0;  // the next n command buffers are not made
    bool no_drawable = false;
    bool fail_encoder = false;
    bool fail_library = false;
    bool fail_pipeline = false;
    bool fail_texture_cache = false;
    bool fail_textures_from_images = false;
    bool defer_completions = false;

    // Called after each draw is recorded.
    std::function<void()> on_draw;
    // Textures made from images by texture caches (on any thread).
    std::atomic<int> textures_from_images{0};

    void complete_all();

private:
    std::string name_;
    bool headless_;
};

class fake_device_provider : public device_provider {
public:
    std::vector<std::shared_ptr<device>> all_devices() override { return devices; }
    std::vector<std::shared_ptr<device>> devices;
};

}  // namespace hvx::platform::gpu
