// A capture service for tests: still images and shareable content the test
// sets, completions held until the test releases them, and streams that
// record their filter, configuration and outputs and deliver the frames the
// test hands them.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/screen_capture/screen_capture.h"

namespace hvx::platform::screen_capture {

class fake_stream : public stream {
public:
    fake_stream(content_filter filter, stream_configuration config) : filter(std::move(filter)), config(std::move(config)) {}

    bool add_output(const std::shared_ptr<stream_output>& output, output_type type, queue on, std::string* error) override;
    bool remove_output(const std::shared_ptr<stream_output>& output, output_type type, std::string* error) override;
    void start_capture(completion done) override;
    void stop_capture(completion done) override;

    // Hands a sample to every output of the type, on its queue.
    void deliver(const sample_buffer& sample, output_type type = output_type::screen);
    // Runs the held stop completions on the calling thread.
    void release_stops();

    content_filter filter;
    stream_configuration config;
    bool fail_add_output = false;
    std::atomic<int> outputs{0};
    std::atomic<int> removals{0};
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> stops{0};

private:
    struct attached {
        std::weak_ptr<stream_output> output;
        output_type type;
        queue on;
    };
    std::mutex mutex_;
    std::vector<attached> attached_;
    std::vector<completion> held_stops_;
};

class fake_service : public service {
public:
    std::optional<pixel_buffer> display_image(std::uint32_t display_id) override;
    void get_shareable_content(
        std::function<void(std::optional<shareable_content>, const std::string&)> done) override;
    std::shared_ptr<stream> make_stream(const content_filter& filter, const stream_configuration& config) override;

    // Runs the held content completions, on the calling thread.
    void release_content();
    std::size_t held_content_requests();
    std::vector<std::shared_ptr<fake_stream>> streams();
    std::vector<std::uint32_t> image_requests();

    // What the service answers.
    void set_image(std::uint32_t display_id, pixel_buffer image);
    void set_content(std::optional<shareable_content> content, std::string error = {});
private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, pixel_buffer>> images_;
    std::vector<std::uint32_t> image_requests_;
    std::optional<shareable_content> content_;
    std::string content_error_;
    std::deque<std::function<void(std::optional<shareable_content>, const std::string&)>> held_;
    std::vector<std::shared_ptr<fake_stream>> streams_;
};

}  // namespace hvx::platform::screen_capture
