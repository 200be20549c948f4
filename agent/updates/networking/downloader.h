// The downloader: one URL per job over HTTP(S) with libcurl, into a temporary
// file or into memory, through every proxy resolved for the URL, with growing
// waits between tries, progress every 500 ms and abort at any moment. A
// downloader runs its queued jobs one at a time on a worker thread that exists
// only while jobs are queued, the jobs asked to run beside them on a few workers
// of their own; the synchronous calls run on the caller's thread. No download call
// throws for want of a thread: while the system refuses the worker's thread the
// queued jobs wait and its start is tried again (at the next download too).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/util/singleton.h"

namespace hvx::networking {

class downloader {
 public:
  struct config {
    std::string url;                   // passed to the transfer unchanged
    std::vector<std::string> headers;  // whole request header lines
    std::string body;                  // when not empty, the request is a POST of exactly these bytes
    // Bytes received so far and the expected total (0 while unknown); called
    // with the job's progress lock held, so it must not call into the job.
    std::function<void(long long now, long long total)> progress;
    // The most body bytes a memory job takes, 0 for no bound: a longer body ends the job as a
    // write failure (5, not retried) with nothing of it kept.
    std::size_t max_size = 0;
    // The longest the whole job may take from its arrival, its wait for its turn (or a lane), its
    // tries and the waits between them included; 0 for no bound. A job still running or waiting
    // then ends as timed out (6), not retried; a parallel job that waits for a lane is answered
    // at that moment. The low-speed rule alone lets a body that keeps above its limit run for hours.
    std::chrono::milliseconds max_time{0};
    // When set the job does not wait its turn in the downloader's queue: it runs beside it, on
    // one of at most `parallel_lanes` workers that the parallel jobs of the downloader share, so
    // that a slow job of the same owner holds it only once every lane is taken. Parallel jobs
    // start in the order they were queued. A parallel job for which no lane at all can be had
    // (the system refuses every thread) is answered at once, on the caller's thread, as
    // `init_failed`, without a try.
    bool parallel = false;
  };

  // code: the HTTP status of a completed exchange (200 and 206 are success)
  // or a failure below.
  struct file_download {
    int code = 0;
    std::string path;  // the temporary file that received the body; the caller removes it
  };
  struct memory_download {
    int code = 0;
    std::string headers;  // every response header line of the last try, line ends included
    std::string content;
  };

  enum failure : int {
    transfer_failed = 1,
    init_failed = 2,
    connect_failed = 3,
    partial_file = 4,
    write_failed = 5,
    timed_out = 6,
    no_more_attempts = 7,
    aborted = 8,
  };

  // The downloader's waits and limits; tests shorten them.
  struct timing {
    std::array<std::chrono::milliseconds, 3> retry_waits{std::chrono::seconds(5), std::chrono::seconds(10),
                                                         std::chrono::seconds(15)};
    long low_speed_time_s = 20;    // a transfer slower than low_speed_limit for this long
    long low_speed_limit = 300;    // bytes per second
    long connect_timeout_ms = 3000;
    uint64_t progress_period_ms = 500;
  };

  // The most parallel jobs of one downloader that run at once; each has a thread while it runs.
  static constexpr std::size_t parallel_lanes = 4;

  downloader();
  explicit downloader(timing waits);
  // Aborts every job and joins the worker; the queued jobs' callbacks run with code 8.
  virtual ~downloader();
  downloader(const downloader&) = delete;
  downloader& operator=(const downloader&) = delete;

  // Queue a job (in the parallel lanes, `config::parallel`); the callback runs later on the
  // job's thread. A memory job's callback may take the body out of its result (it is the
  // only holder of the bytes).
  virtual void download_to_file(const config& request, std::function<void(const file_download&)> done);
  virtual void download_to_memory(const config& request, std::function<void(memory_download&)> done);
  // Wait for the worker to end (unless called from it), then run on this thread; the jobs queued
  // before, when no thread can be had for the worker, run first on this thread too.
  virtual file_download download_to_file_sync(const config& request);
  virtual memory_download download_to_memory_sync(const config& request);
  // Aborts every queued and running job and joins the worker thread and the parallel lanes (the
  // aborted jobs that no worker can be had for end on this thread). An
  // abort reaches a job at once, whatever its transfer is at (resolving, connecting, the TLS
  // handshake, the body).
  virtual void cancel_all();

  class downloader_impl;

 private:
  std::unique_ptr<downloader_impl> impl_;
};

// libcurl's process-wide state: the agent's active core creates it first of
// all its singletons and releases it last.
class setup : public hvx::util::singleton<setup, setup> {
 public:
  setup();
  ~setup() override;
};

}  // namespace hvx::networking
