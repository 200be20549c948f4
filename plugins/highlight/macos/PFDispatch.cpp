// The serial queue and the semaphore; see PFDispatch.h.
#include "macos/PFDispatch.h"

namespace hvx::highlights {

PFSerialQueue::PFSerialQueue() : state_(std::make_shared<state>()), thread_(&PFSerialQueue::run, state_) {}

PFSerialQueue::~PFSerialQueue() {
    {
        std::lock_guard guard(state_->mutex);
        state_->ending = true;
    }
    state_->work.notify_all();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void PFSerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard guard(state_->mutex);
        state_->blocks.push_back(std::move(block));
    }
    state_->work.notify_all();
}

void PFSerialQueue::run(std::shared_ptr<state> s) {
    std::unique_lock guard(s->mutex);
    for (;;) {
        s->work.wait(guard, [&] { return s->ending || !s->blocks.empty(); });
        if (s->blocks.empty()) return;
        auto block = std::move(s->blocks.front());
        s->blocks.pop_front();
        guard.unlock();
        try {
            block();
        } catch (...) {
        }
        block = nullptr;
        guard.lock();
    }
}

void PFSemaphore::wait() {
    std::unique_lock guard(mutex_);
    available_.wait(guard, [this] { return count_ > 0; });
    --count_;
}

void PFSemaphore::signal() {
    {
        std::lock_guard guard(mutex_);
        ++count_;
    }
    available_.notify_one();
}

long PFSemaphore::count() const {
    std::lock_guard guard(mutex_);
    return count_;
}

}  // namespace hvx::highlights
