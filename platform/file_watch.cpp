// inotify behind file_watch; see file_watch.h.
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace hvx::platform {

namespace {

// Runs one inotify watch on its own thread and hands the events to a callback. create sets up the
// inotify queue and an eventfd that carries the request to stop, then starts the thread in
// state::loop, which sleeps in poll until either is readable. The mapping table turns the caller's
// change bits into a kernel mask on the way in and kernel events into change bits on the way out.
// The file_watch object and the thread share ownership of the state, so descriptors and callback
// last until both let go.
struct mapping {
    std::uint32_t change;
    std::uint32_t kernel;
};

constexpr mapping mappings[] = {
    {file_watch::self_deleted, IN_DELETE_SELF},   {file_watch::self_moved, IN_MOVE_SELF},
    {file_watch::entry_created, IN_CREATE},       {file_watch::entry_written, IN_CLOSE_WRITE},
    {file_watch::entry_moved_in, IN_MOVED_TO},    {file_watch::entry_moved_out, IN_MOVED_FROM},
    {file_watch::entry_deleted, IN_DELETE},       {file_watch::watch_removed, IN_IGNORED | IN_UNMOUNT},
};

std::uint32_t to_kernel(std::uint32_t changes) {
    std::uint32_t mask = 0;
    for (auto const& m : mappings) {
        if (changes & m.change) mask |= m.kernel;
    }
    return mask;
}

// One kernel bit of a row is enough, so IN_IGNORED and IN_UNMOUNT each come out as watch_removed.
// An event with no bit in the table gives 0, which the loop skips.
std::uint32_t from_kernel(std::uint32_t mask) {
    std::uint32_t changes = 0;
    for (auto const& m : mappings) {
        if (mask & m.kernel) changes |= m.change;
    }
    return changes;
}

// The zero timeout makes this a look without waiting. The eventfd is not read, so the request
// stays visible to later polls.
bool stop_requested(int stop_fd) {
    pollfd stop{stop_fd, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
}

}  // namespace

struct file_watch::state {
    int inotify_fd = -1;
    int stop_fd = -1;
    handler on_change;
    std::thread thread;

    ~state() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    void loop() {
        set_current_thread_name("file_watch");
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the events: once a stop is asked for, events still queued are
            // dropped.
            if (fds[0].revents) return;
            auto n = ::read(inotify_fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (char* at = buffer; at < buffer + n;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                // Records vary in length: len counts the name with its padding, so the next record
                // starts that far past the fixed part.
                at += sizeof(inotify_event) + event->len;
                std::uint32_t const changes = from_kernel(event->mask);
                if (changes == 0) continue;
                on_change(changes, event->len ? std::string(event->name) : std::string());
                // The handler may just have destroyed the file_watch; without this look it would
                // still be called for the rest of the buffer.
                if (stop_requested(stop_fd)) return;
            }
        }
    }
};

std::unique_ptr<file_watch> file_watch::create(std::filesystem::path const& path, std::uint32_t changes,
                                               handler on_change, int* error) {
    auto fail = [error](int code) {
        if (error) *error = code;
        return std::unique_ptr<file_watch>();
    };
    auto shared = std::make_shared<state>();
    shared->on_change = std::move(on_change);
    shared->inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (shared->inotify_fd < 0) return fail(errno);
    if (::inotify_add_watch(shared->inotify_fd, path.c_str(), to_kernel(changes)) < 0) return fail(errno);
    shared->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->stop_fd < 0) return fail(errno);
    // A thread the system refuses fails the watch as the system's EAGAIN; its owner says so.
    // (This layer sits below common/util and its thread starts.)
    try {
        shared->thread = std::thread([shared] { shared->loop(); });
    } catch (const std::system_error&) {
        return fail(EAGAIN);
    }
    if (error) *error = 0;
    return std::unique_ptr<file_watch>(new file_watch(std::move(shared)));
}

file_watch::file_watch(std::shared_ptr<state> shared) : state_(std::move(shared)) {}

file_watch::~file_watch() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stop_fd, &one, sizeof one);
    // A thread that joins itself would deadlock, so this case detaches instead.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own handler: the loop stops once the handler has
        // returned, and the thread lets go of the state last.
        state_->thread.detach();
        return;
    }
    state_->thread.join();
}

}  // namespace hvx::platform
