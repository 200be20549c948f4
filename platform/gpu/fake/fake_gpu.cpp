// The recording graphics device of the tests; see fake_gpu.h.
#include "platform/gpu/fake_gpu.h"

#include <cstring>

namespace hvx::platform::gpu {
namespace {

// Imitates a graphics device without drawing: an encoder collects the state set on it, and each
// draw call appends a snapshot of that state to the device's draws for a test to inspect. The
// queue, command buffers, encoders, layers and texture cache hold a plain reference to the device,
// whose fail flags and counters they share, so the device must outlive them. Commit shows an empty
// frame for each presented drawable made here and then runs the completed handlers or parks them
// on the device until complete_all.
class fake_buffer : public buffer {
public:
    explicit fake_buffer(std::size_t length) : bytes_(length, 0) {}
    void* contents() override { return bytes_.data(); }
    std::size_t length() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The copy freezes the contents, so later writes through contents() do not change what was
// recorded. A null buffer gives an empty vector.
std::vector<std::uint8_t> copy_of(const std::shared_ptr<buffer>& b) {
    if (!b) return {};
    auto const* p = static_cast<const std::uint8_t*>(b->contents());
    return std::vector<std::uint8_t>(p, p + b->length());
}

// The division drops an incomplete float at the end: 10 bytes give 2 floats. The bytes are copied
// because reading them through a float pointer would break the aliasing rules.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> result(bytes.size() / sizeof(float));
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(float));
    return result;
}

class fake_function : public function {
public:
    explicit fake_function(std::string name) : name_(std::move(name)) {}
    const std::string& name() const override { return name_; }

private:
    std::string name_;
};

class fake_library : public library {
public:
    explicit fake_library(std::string source) : source_(std::move(source)) {}
    std::shared_ptr<function> new_function(const std::string& name) override {
        // A plain text search stands in for compiling: a name found anywhere in the source counts
        // as a function.
        if (source_.find(name) == std::string::npos) return nullptr;
        return std::make_shared<fake_function>(name);
    }

private:
    std::string source_;
};

class fake_encoder : public render_command_encoder {
public:
    fake_encoder(fake_device& device, render_pass_descriptor pass) : device_(device) {
        // The sink ties the draw to the frame target of the layer whose next_drawable made the
        // texture. It is read before pass is moved from on the next line.
        if (auto* t = dynamic_cast<fake_texture*>(pass.color_attachments[0].target.get())) draw_.target = t->sink;
        draw_.pass = std::move(pass);
    }

    void set_render_pipeline_state(const std::shared_ptr<render_pipeline_state>& state) override {
        draw_.pipeline = state;
    }
    void set_vertex_buffer(const std::shared_ptr<buffer>& b, std::size_t, std::size_t index) override {
        // Keeps the buffer itself, not its bytes; these are read when a draw is recorded. The
        // offset is not recorded.
        draw_.vertex_buffers[index] = b;
    }
    void set_vertex_bytes(const void* bytes, std::size_t length, std::size_t index) override {
        auto const* p = static_cast<const std::uint8_t*>(bytes);
        // Copied at once, so the caller may reuse its memory after the call.
        draw_.vertex_bytes[index] = std::vector<std::uint8_t>(p, p + length);
    }
    void set_fragment_buffer(const std::shared_ptr<buffer>& b, std::size_t, std::size_t index) override {
        draw_.fragment_buffers[index] = b;
    }
    void set_fragment_texture(const std::shared_ptr<texture>& t, std::size_t index) override {
        draw_.fragment_textures[index] = t;
    }
    void draw_indexed_primitives(primitive_type primitive, std::size_t index_count, index_type type,
                                 const std::shared_ptr<buffer>& indices, std::size_t) override {
        // The draw works on a copy, so draw_ keeps the bindings and a second draw on this encoder
        // inherits them, while the per-draw values below stay out of it.
        fake_draw d = draw_;
        d.primitive = primitive;
        d.index_count = index_count;
        d.indices = type;
        // The record shares the buffer with the caller, who may refill it for the next frame, so
        // the bytes of this moment are stored beside it.
        for (auto const& [index, b] : d.fragment_buffers) d.fragment_contents[index] = copy_of(b);
        // Positions are the whole of vertex buffer 0 read as floats, whatever the pipeline's
        // vertex layout says.
        auto at = d.vertex_buffers.find(0);
        if (at != d.vertex_buffers.end()) d.positions = floats_of(copy_of(at->second));
        auto const bytes = copy_of(indices);
        // The whole index buffer is kept, not just index_count values: 12 bytes give 6 entries.
        d.index_values.resize(bytes.size() / 2);
        std::memcpy(d.index_values.data(), bytes.data(), d.index_values.size() * 2);
        device_.draws.push_back(std::move(d));
        // Called after the push, so the callback finds its own draw last in draws.
        if (device_.on_draw) device_.on_draw();
    }
    void end_encoding() override {}

private:
    fake_device& device_;
    fake_draw draw_;
};

class fake_drawable : public drawable {
public:
    fake_drawable(std::shared_ptr<texture> target, frame_target& sink) : target_(std::move(target)), sink_(sink) {}
    std::shared_ptr<texture> target() const override { return target_; }

    // Shows an empty frame of the drawable's size.
    void show() {
        auto const w = static_cast<int>(target_->width());
        auto const h = static_cast<int>(target_->height());
        frame_pixels p = sink_.begin_frame(w, h);
        if (p.data != nullptr) {
            // Cleared row by row because the stride may be larger than w * 4; the padding is left
            // untouched.
            for (int y = 0; y < h; ++y) std::memset(p.data + y * p.stride, 0, static_cast<std::size_t>(w) * 4);
        }
        sink_.end_frame(false);
    }

private:
    std::shared_ptr<texture> target_;
    frame_target& sink_;
};

class fake_command_buffer : public command_buffer {
public:
    explicit fake_command_buffer(fake_device& device) : device_(device) {}
    void add_completed_handler(std::function<void()> handler) override { handlers_.push_back(std::move(handler)); }
    std::shared_ptr<render_command_encoder> new_render_command_encoder(const render_pass_descriptor& pass) override {
        if (device_.fail_encoder) return nullptr;
        return std::make_shared<fake_encoder>(device_, pass);
    }
    void present(const std::shared_ptr<drawable>& d) override { presented_.push_back(d); }
    // Frames are shown before handlers run, so a handler that runs here finds the frame already
    // delivered.
    void commit() override {
        ++device_.commits;
        for (auto const& d : presented_) {
            ++device_.presents;
            if (auto* f = dynamic_cast<fake_drawable*>(d.get())) f->show();
        }
        for (auto& h : handlers_) {
            // Deferred handlers wait on the device, which lets a test act while the work still
            // counts as unfinished.
            if (device_.defer_completions) {
                device_.pending_completions.push_back(std::move(h));
            } else {
                h();
            }
        }
        handlers_.clear();
    }

private:
    fake_device& device_;
    std::vector<std::function<void()>> handlers_;
    std::vector<std::shared_ptr<drawable>> presented_;
};

class fake_queue : public command_queue {
public:
    explicit fake_queue(fake_device& device) : device_(device) {}
    std::shared_ptr<command_buffer> new_command_buffer() override {
        // A countdown, not a flag: with 2, the next two calls return null and the third succeeds.
        // Failed calls are not counted in command_buffers.
        if (device_.fail_command_buffers > 0) {
            --device_.fail_command_buffers;
            return nullptr;
        }
        ++device_.command_buffers;
        return std::make_shared<fake_command_buffer>(device_);
    }

private:
    fake_device& device_;
};

class fake_layer : public layer {
public:
    fake_layer(fake_device& device, frame_target& target) : device_(device), target_(target) {}
    void set_drawable_size(int width, int height) override {
        width_ = width;
        height_ = height;
    }
    // Makes a new texture for each call. Texture and drawable point to the layer's frame target
    // without owning it, so the target must outlive both.
    std::shared_ptr<drawable> next_drawable() override {
        if (device_.no_drawable || width_ <= 0 || height_ <= 0) return nullptr;
        auto t = std::make_shared<fake_texture>(width_, height_, pixel_format::bgra8_unorm);
        t->sink = &target_;
        return std::make_shared<fake_drawable>(t, target_);
    }

private:
    fake_device& device_;
    frame_target& target_;
    int width_ = 0;
    int height_ = 0;
};

class fake_cache : public texture_cache {
public:
    explicit fake_cache(fake_device& device) : device_(device) {}
    std::shared_ptr<texture> texture_from_image(const image_buffer& image, pixel_format format, std::size_t width,
                                                std::size_t height, std::size_t) override {
        if (device_.fail_textures_from_images) return nullptr;
        auto t = std::make_shared<fake_texture>(width, height, format);
        // Keeps the image so that a test can tell which one a draw sampled.
        t->source_image = image;
        ++device_.textures_from_images;
        return t;
    }
    void flush() override {}

private:
    fake_device& device_;
};

}  // namespace

// Reads the snapshot taken at the draw, not the live buffer. An index that was never bound gives
// an empty vector.
std::vector<float> fake_draw::fragment_floats(std::size_t index) const {
    auto at = fragment_contents.find(index);
    return at == fragment_contents.end() ? std::vector<float>{} : floats_of(at->second);
}

std::vector<float> fake_draw::vertex_floats(std::size_t index) const {
    auto at = vertex_bytes.find(index);
    return at == vertex_bytes.end() ? std::vector<float>{} : floats_of(at->second);
}

// Stores the rows tightly packed at 4 bytes per pixel, replacing the previous upload. With width
// 2, height 2 and bytes_per_row 12, the rows start at source bytes 0 and 12 and land at 0 and 8.
// The region's origin and the level are not recorded.
void fake_texture::replace_region(const region& r, std::size_t, const void* bytes, std::size_t bytes_per_row) {
    ++record_->replacements;
    record_->last_bytes_per_row = bytes_per_row;
    std::size_t const row = r.width * 4;
    record_->last_bytes.assign(row * r.height, 0);
    auto const* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t y = 0; y < r.height; ++y) std::memcpy(record_->last_bytes.data() + y * row, p + y * bytes_per_row, row);
}

std::shared_ptr<command_queue> fake_device::new_command_queue() {
    if (fail_command_queue) return nullptr;
    ++command_queues;
    return std::make_shared<fake_queue>(*this);
}

std::shared_ptr<buffer> fake_device::new_buffer(std::size_t length) {
    buffer_lengths.push_back(length);
    return std::make_shared<fake_buffer>(length);
}

std::shared_ptr<buffer> fake_device::new_buffer(const void* bytes, std::size_t length) {
    // Goes through the other overload, so this length is recorded in buffer_lengths too.
    auto b = new_buffer(length);
    std::memcpy(b->contents(), bytes, length);
    return b;
}

std::shared_ptr<texture> fake_device::new_texture(const texture_descriptor& descriptor) {
    return std::make_shared<fake_texture>(descriptor.width, descriptor.height, descriptor.format);
}

std::shared_ptr<library> fake_device::new_library(const std::string& source, std::string* error) {
    // Recorded before the failure test, so a rejected source is listed as well.
    library_sources.push_back(source);
    if (fail_library) {
        if (error) *error = "fake compile error";
        return nullptr;
    }
    return std::make_shared<fake_library>(source);
}

std::shared_ptr<render_pipeline_state> fake_device::new_render_pipeline_state(const render_pipeline_descriptor& d,
                                                                             std::string* error) {
    // A missing function fails just as fail_pipeline does, so a null from new_function surfaces
    // here. The error pointer may be null.
    if (fail_pipeline || !d.vertex_function || !d.fragment_function) {
        if (error) *error = "fake pipeline error";
        return nullptr;
    }
    auto p = std::make_shared<fake_pipeline>(d);
    pipelines.push_back(p);
    return p;
}

std::unique_ptr<layer> fake_device::new_layer(frame_target& target) { return std::make_unique<fake_layer>(*this, target); }

std::shared_ptr<texture_cache> fake_device::new_texture_cache() {
    if (fail_texture_cache) return nullptr;
    ++texture_caches;
    return std::make_shared<fake_cache>(*this);
}

void fake_device::complete_all() {
    // The list is moved out first because a handler may commit again and add to
    // pending_completions while the loop runs. Handlers added that way wait for the next
    // complete_all.
    auto handlers = std::move(pending_completions);
    pending_completions.clear();
    for (auto& h : handlers) h();
}

}  // namespace hvx::platform::gpu
