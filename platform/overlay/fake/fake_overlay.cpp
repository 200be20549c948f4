// The recording overlay windows of the tests; see fake_overlay.h.
#include "platform/overlay/fake_overlay.h"

#include <cstring>

namespace hvx::platform::overlay {
namespace {

// Backs the window interface with a record in memory instead of a desktop. fake_factory::create()
// makes the record, keeps one reference and gives the other to the window, so a test can still
// read it after the window is gone. Pixels go in two steps: content() hands out a staging buffer,
// and commit() copies it into the record.
class fake_window : public window {
public:
    explicit fake_window(std::shared_ptr<fake_window_record> record) : record_(std::move(record)) {}
    ~fake_window() override {
        record_->destroyed = true;
        record_->visible = false;
    }

    std::uint64_t id() const override { return record_->id; }
    void set_frame(const screens::pixel_rect& root) override { record_->frame = root; }
    void set_level(int level) override { record_->level = level; }
    void set_ignores_mouse(bool ignores) override { record_->ignores_mouse = ignores; }
    void show() override {
        record_->visible = true;
        ++record_->times_shown;
    }
    void hide() override { record_->visible = false; }
    bool visible() const override { return record_->visible; }

    frame_buffer content(int width, int height) override {
        // Zeroed on every call, so pixels the caller leaves alone are transparent.
        staging_.assign(static_cast<std::size_t>(width) * height * 4, 0);
        width_ = width;
        height_ = height;
        return frame_buffer{staging_.data(), static_cast<std::size_t>(width) * 4, width, height};
    }

    void commit(bool bottom_up) override {
        std::size_t const row = static_cast<std::size_t>(width_) * 4;
        record_->pixels.resize(staging_.size());
        for (int y = 0; y < height_; ++y) {
            // With height 3 and bottom_up, y = 0 reads row 2 and y = 2 reads row 0.
            int const from = bottom_up ? height_ - 1 - y : y;
            std::memcpy(record_->pixels.data() + y * row, staging_.data() + from * row, row);
        }
        record_->width = width_;
        record_->height = height_;
        ++record_->commits;
    }

    void set_opacity(double opacity) override { record_->opacities.push_back(opacity); }

private:
    std::shared_ptr<fake_window_record> record_;
    std::vector<std::uint8_t> staging_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace

std::array<std::uint8_t, 4> fake_window_record::pixel(int x, int y) const {
    // Rows have no padding: at width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The
    // point must lie inside the last committed size.
    std::size_t const at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

std::vector<std::shared_ptr<fake_window_record>> fake_factory::shown() const {
    std::vector<std::shared_ptr<fake_window_record>> result;
    for (auto const& w : windows_) {
        if (!w->destroyed && w->visible) result.push_back(w);
    }
    return result;
}

std::unique_ptr<window> fake_factory::create() {
    if (unavailable_) return nullptr;
    auto record = std::make_shared<fake_window_record>();
    // Counting from 0x1000 keeps clear of 0, which means "no number" in the interface.
    record->id = next_id_++;
    windows_.push_back(record);
    return std::make_unique<fake_window>(record);
}

}  // namespace hvx::platform::overlay
