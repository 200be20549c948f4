// The recording capture service of the tests; see fake_capture.h.
#include "platform/screen_capture/fake_screen_capture.h"

#include <algorithm>

namespace hvx::platform::screen_capture {

// Stands in for a capture service by recording calls and answering from values set beforehand.
// Content requests and stop completions are queued until the matching release call runs them on
// the calling thread, and delivered samples go through the queue each output was added with. State
// behind a mutex is copied or swapped out before callbacks run, so a callback may call back into
// the same object without deadlock.
bool fake_stream::add_output(const std::shared_ptr<stream_output>& output, output_type type, queue on,
                             std::string* error) {
    if (fail_add_output) {
        if (error) *error = "fake output refused";
        return false;
    }
    std::lock_guard lock(mutex_);
    attached_.push_back(attached{output, type, std::move(on)});
    ++outputs;
    return true;
}

bool fake_stream::remove_output(const std::shared_ptr<stream_output>& output, output_type type, std::string* error) {
    std::lock_guard lock(mutex_);
    auto const before = attached_.size();
    // Entries whose output has died lock to null, so they do not match a live output. An output
    // added twice for one type loses both entries at once.
    std::erase_if(attached_, [&](const attached& a) { return a.type == type && a.output.lock() == output; });
    // Counts attempts, including those that find nothing to remove.
    ++removals;
    if (attached_.size() == before) {
        if (error) *error = "not an output";
        return false;
    }
    return true;
}

void fake_stream::start_capture(completion done) {
    started = true;
    if (done) done({});
}

// The stop is visible in stopped and stops at once, while done waits for release_stops.
void fake_stream::stop_capture(completion done) {
    stopped = true;
    ++stops;
    std::lock_guard lock(mutex_);
    held_stops_.push_back(std::move(done));
}

void fake_stream::release_stops() {
    std::vector<completion> stops;
    {
        std::lock_guard lock(mutex_);
        // A stop requested by one of these completions lands in the emptied list and waits for the
        // next release.
        stops.swap(held_stops_);
    }
    for (auto& s : stops) {
        if (s) s({});
    }
}

void fake_stream::deliver(const sample_buffer& sample, output_type type) {
    std::vector<attached> targets;
    {
        std::lock_guard lock(mutex_);
        targets = attached_;
    }
    for (auto const& a : targets) {
        if (a.type != type) continue;
        // The block holds only a weak reference, so an output destroyed before its queue runs the
        // block gets nothing. Removing an output does not cancel blocks already queued.
        std::weak_ptr<stream_output> weak = a.output;
        a.on([weak, sample, type] {
            if (auto output = weak.lock()) output->did_output_sample_buffer(sample, type);
        });
    }
}

std::optional<pixel_buffer> fake_service::display_image(std::uint32_t display_id) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests without a matching image are listed too.
    image_requests_.push_back(display_id);
    for (auto const& [id, image] : images_) {
        if (id == display_id) return image;
    }
    return std::nullopt;
}

void fake_service::get_shareable_content(
    std::function<void(std::optional<shareable_content>, const std::string&)> done) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(done));
}

std::shared_ptr<stream> fake_service::make_stream(const content_filter& filter, const stream_configuration& config) {
    auto s = std::make_shared<fake_stream>(filter, config);
    std::lock_guard lock(mutex_);
    // The service shares ownership, so a test can reach the stream through streams() even after
    // the caller has dropped it.
    streams_.push_back(s);
    return s;
}

void fake_service::release_content() {
    std::deque<std::function<void(std::optional<shareable_content>, const std::string&)>> held;
    std::optional<shareable_content> content;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
        // The answer is read at release, not at request: content set between the two is what the
        // waiting completions get.
        content = content_;
        error = content_error_;
    }
    for (auto& done : held) done(content, error);
}

std::size_t fake_service::held_content_requests() {
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::vector<std::shared_ptr<fake_stream>> fake_service::streams() {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::vector<std::uint32_t> fake_service::image_requests() {
    std::lock_guard lock(mutex_);
    return image_requests_;
}

void fake_service::set_image(std::uint32_t display_id, pixel_buffer image) {
    std::lock_guard lock(mutex_);
    images_.emplace_back(display_id, std::move(image));
}

// No content together with an error text plays a failed listing.
void fake_service::set_content(std::optional<shareable_content> content, std::string error) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    content_error_ = std::move(error);
}

}  // namespace hvx::platform::screen_capture
