// What the agent's routes use of the update subsystem's downloader: one
// asynchronous download into memory, answered from the downloader's worker
// thread. Destroying a downloader stops its work.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hvx::networking {

class downloader {
public:
    struct config {
        std::string url;
        std::vector<std::string> headers;  // whole header lines, sent unchanged
        std::string post_body;             // sent only when not empty
        std::function<void(double)> progress;
    };

    struct memory_download {
        long status = 0;  // the transfer's HTTP status; 200 on success
        std::string body;
    };

    virtual ~downloader() = default;

    // Queues the download; done is called once, from the worker thread.
    virtual void download_to_memory(config const& request, std::function<void(memory_download const&)> done) = 0;
};

}  // namespace hvx::networking
