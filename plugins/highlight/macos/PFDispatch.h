// A serial queue on a thread of its own, and a counting semaphore: the two
// dispatch objects the effects use besides the main queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hvx::highlights {

// Blocks run one after another on the queue's thread. Destroying the queue
// runs what is queued, then ends the thread (without waiting when destroyed
// on the queue's own thread).
class PFSerialQueue {
public:
    PFSerialQueue();
    ~PFSerialQueue();
    PFSerialQueue(const PFSerialQueue&) = delete;
    PFSerialQueue& operator=(const PFSerialQueue&) = delete;

    void async(std::function<void()> block);
    bool isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    // Shared with the thread, which may outlive the queue object.
    struct state {
        std::mutex mutex;
        std::condition_variable work;
        std::deque<std::function<void()>> blocks;
        bool ending = false;
    };
    static void run(std::shared_ptr<state> s);

    std::shared_ptr<state> state_;
    std::thread thread_;
};

class PFSemaphore {
public:
    explicit PFSemaphore(long count) : count_(count) {}
    // Waits without time limit.
    void wait();
    void signal();
    long count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    long count_;
};

}  // namespace hvx::highlights
