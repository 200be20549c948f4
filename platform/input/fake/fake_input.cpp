// The recording input backend.
#include "platform/input/fake_input.hpp"

#include <condition_variable>
#include <cstdio>

namespace hvx::platform::input {

struct fake_input::record {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<std::vector<std::uint8_t>> gestures;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    times.push_back(std::chrono::steady_clock::now());
    changed.notify_all();
  }
};

namespace {

std::string hex(std::uint64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
  return buffer;
}

const char* updown(bool down) { return down ? "down" : "up"; }

class fake_sink : public event_sink {
 public:
  fake_sink(fake_input& owner, std::shared_ptr<fake_input::record> r) : owner_(owner), record_(std::move(r)) {}

  bool key(std::uint16_t code, bool down, std::uint64_t flags) override {
    return add("key " + std::to_string(code) + " " + updown(down) + " flags=" + hex(flags));
  }
  bool button(int b, bool down, std::int64_t click, std::uint64_t flags, point) override {
    return add("button " + std::to_string(b) + " " + updown(down) + " click=" + std::to_string(click) +
               " flags=" + hex(flags));
  }
  bool scroll_lines(std::int32_t w1, std::int32_t w2, std::uint64_t flags) override {
    return add("lines " + std::to_string(w1) + " " + std::to_string(w2) + " flags=" + hex(flags));
  }
  bool scroll_pixels(std::int32_t w1, std::int32_t w2) override {
    return add("pixels " + std::to_string(w1) + " " + std::to_string(w2));
  }
  bool media_key(std::uint16_t type, bool down) override {
    return add("media " + std::to_string(type) + " " + updown(down));
  }
  bool text(const std::u16string& units, bool down) override {
    std::string line = "text";
    char buffer[8];
    for (char16_t u : units) {
      std::snprintf(buffer, sizeof buffer, " %04X", static_cast<unsigned>(u));
      line += buffer;
    }
    return add(line + " " + updown(down));
  }
  bool gesture(const std::vector<std::uint8_t>& r) override {
    if (owner_.failing) return false;
    {
      std::lock_guard lock(record_->mutex);
      record_->gestures.push_back(r);
    }
    record_->add("gesture");
    return true;
  }
  bool key_to_window(std::uint64_t window, std::uint16_t code, std::uint64_t flags) override {
    return add("window_key " + hex(window) + " " + std::to_string(code) + " flags=" + hex(flags));
  }
  bool move_pointer(point at) override {
    if (at.x < 0 || at.y < 0 || at.x >= owner_.screen_width || at.y >= owner_.screen_height) return false;
    return add("move " + std::to_string(static_cast<long>(at.x)) + " " + std::to_string(static_cast<long>(at.y)));
  }
  std::optional<point> pointer() override {
    if (owner_.failing) return std::nullopt;
    return owner_.pointer_at;
  }
  std::uint64_t modifier_flags() override { return owner_.held_flags; }

 private:
  bool add(std::string line) {
    if (owner_.failing) return false;
    record_->add(std::move(line));
    return true;
  }

  fake_input& owner_;
  std::shared_ptr<fake_input::record> record_;
};

}  // namespace

fake_input::fake_input() : record_(std::make_shared<record>()) { install(this); }

fake_input::~fake_input() { install(nullptr); }

std::unique_ptr<event_sink> fake_input::open() {
  if (!available) return nullptr;
  ++opened;
  return std::make_unique<fake_sink>(*this, record_);
}

std::vector<std::string> fake_input::events() const {
  std::lock_guard lock(record_->mutex);
  return record_->lines;
}

std::vector<std::vector<std::uint8_t>> fake_input::gestures() const {
  std::lock_guard lock(record_->mutex);
  return record_->gestures;
}

std::vector<std::chrono::steady_clock::time_point> fake_input::times() const {
  std::lock_guard lock(record_->mutex);
  return record_->times;
}

std::size_t fake_input::count() const {
  std::lock_guard lock(record_->mutex);
  return record_->lines.size();
}

void fake_input::clear() {
  std::lock_guard lock(record_->mutex);
  record_->lines.clear();
  record_->times.clear();
  record_->gestures.clear();
}

bool fake_input::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(record_->mutex);
  return record_->changed.wait_for(lock, limit, [&] { return record_->lines.size() >= n; });
}

}  // namespace hvx::platform::input
