// Decouples senders from a transport through a writer thread.
#include "common/ipc/send_queue.h"

#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"

#include <exception>

namespace hvx::ipc {

send_queue::send_queue(send_function send) : send_(std::move(send)) {
    start_ = std::make_unique<hvx::util::thread_start_retry>(
        "the send queue's writer", "the texts to send",
        hvx::util::thread_start_retry::start_of(lock_, stop_, writer_, [this] { writer_loop(); }));
}

send_queue::~send_queue() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_up_.notify_all();
    start_.reset();
    if (writer_.joinable()) writer_.join();
}

void send_queue::push(std::weak_ptr<generic_connection> connection, std::string const& text) {
    {
        std::lock_guard guard(lock_);
        queue_.emplace_back(std::move(connection), text);
    }
    wake_up_.notify_all();
}

void send_queue::writer_loop() {
    for (;;) {
        std::pair<std::weak_ptr<generic_connection>, std::string> item;
        {
            std::unique_lock guard(lock_);
            wake_up_.wait(guard, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!send_) continue;
        try {
            send_(item.first, item.second);
        } catch (std::exception const& e) {
            hvx::util::log_error("[send_queue] send failed: %s\n", e.what());
        } catch (...) {
            hvx::util::log_error("[send_queue] send failed\n");
        }
    }
}

}  // namespace hvx::ipc
