// Decouples senders from a transport: texts are queued and written one at a
// time, in order, by the queue's own writer thread.
#pragma once

#include "common/ipc/transport/generic_connection.h"
#include "common/util/thread_retry.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace hvx::ipc {

class send_queue {
public:
    using send_function = std::function<void(std::weak_ptr<generic_connection>, std::string const&)>;

    // Starts the writer thread; the send function must not be empty. While the system refuses
    // the thread, the texts wait in the queue and the start is tried again.
    explicit send_queue(send_function send);
    // Stops and joins the writer; texts still queued are dropped.
    ~send_queue();
    send_queue(send_queue const&) = delete;
    send_queue& operator=(send_queue const&) = delete;

    void push(std::weak_ptr<generic_connection> connection, std::string const& text);

private:
    void writer_loop();

    send_function const send_;
    std::deque<std::pair<std::weak_ptr<generic_connection>, std::string>> queue_;
    bool stop_ = false;
    std::mutex lock_;
    std::condition_variable wake_up_;
    std::thread writer_;
    std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace hvx::ipc
