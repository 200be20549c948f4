// The heap's arenas and free pages, through glibc's malloc controls.
#include "common/util/memory.h"

#include <malloc.h>

#include <exception>
#include <memory>
#include <mutex>

#include "common/util/async_job.h"
#include "common/util/log.h"

namespace hvx::util {

void limit_malloc_arenas(int arenas) noexcept {
  if (::mallopt(M_ARENA_MAX, arenas) != 1) log_warn("[memory] the malloc arenas could not be limited to %d\n", arenas);
}

void release_free_memory() noexcept { ::malloc_trim(0); }

void release_free_memory_after_quiet(std::chrono::milliseconds quiet) noexcept {
  try {
    // One job for the process, never destroyed: a call at exit finds it still there.
    static std::mutex mutex;
    static async_job* job = nullptr;
    std::lock_guard lock(mutex);
    if (!job) job = async_job::create([] { release_free_memory(); }).release();
    job->start_once(static_cast<std::uint64_t>(quiet.count()));
  } catch (const std::exception& e) {
    log_warn("[memory] no release of free memory: %s\n", e.what());
  }
}

}  // namespace hvx::util
