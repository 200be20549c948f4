// Kernel notifications (inotify) about one file or folder: the folder itself
// deleted or moved, or entries in it created, written, moved or deleted. They
// arrive on the watch's own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace hvx::platform {

class file_watch {
public:
    enum change : std::uint32_t {
        self_deleted = 1u << 0,
        self_moved = 1u << 1,
        entry_created = 1u << 2,
        entry_written = 1u << 3,  // closed after writing
        entry_moved_in = 1u << 4,
        entry_moved_out = 1u << 5,
        entry_deleted = 1u << 6,
        // The kernel dropped the watch (the file went, or its file system was
        // unmounted): nothing more will arrive. Always reported.
        watch_removed = 1u << 7,
    };
    // The changes of one kernel event, and the entry's name for entry changes.
    using handler = std::function<void(std::uint32_t changes, std::string const& name)>;

    // Watches the path for the changes asked for (it must exist); null with
    // error set (errno) when it cannot.
    static std::unique_ptr<file_watch> create(std::filesystem::path const& path, std::uint32_t changes,
                                              handler on_change, int* error);
    // Returns once no handler call is running, except when called from the
    // handler itself.
    ~file_watch();
    file_watch(file_watch const&) = delete;
    file_watch& operator=(file_watch const&) = delete;

private:
    struct state;
    explicit file_watch(std::shared_ptr<state> shared);

    // Shared with the thread, which may outlive the object when the handler
    // destroys it.
    std::shared_ptr<state> state_;
};

}  // namespace hvx::platform
