// The downloader against the scripted HTTPS server on 127.0.0.1: result codes
// and tries, waits, the low-speed rule, abort at each stage, request bodies and
// header lines, certificates, temporary files, progress and the job queue.
#include "agent/updates/networking/downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "agent/updates/networking/tests/networking_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "platform/files.h"

namespace {

using hvx::networking::downloader;
using hvx::testing::eventually;
using hvx::update_testing::response;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

class downloads : public hvx::networking_testing::networking_test {
 protected:
  downloader::memory_download fetch(downloader& d, const std::string& path) {
    downloader::config c;
    c.url = server().url(path);
    return d.download_to_memory_sync(c);
  }
};

TEST(downloader_timing, the_waits_and_limits_are_those_of_the_service) {
  downloader::timing t;
  EXPECT_THAT(t.retry_waits, ElementsAre(5000ms, 10000ms, 15000ms));
  EXPECT_EQ(t.low_speed_time_s, 20);
  EXPECT_EQ(t.low_speed_limit, 300);
  EXPECT_EQ(t.connect_timeout_ms, 3000);
  EXPECT_EQ(t.progress_period_ms, 500u);
}

TEST_F(downloads, each_answer_gives_its_code_after_its_number_of_tries) {
  response redirect{302, {{"Location", "/elsewhere"}}, "moved"};
  struct row {
    const char* path;
    std::vector<response> answers;
    int code;
    size_t tries;
    bool gave_up;  // "No more attempts will be made"
  };
  const row rows[] = {
      {"/ok", {{200, {}, "body"}}, 200, 1, false},
      {"/partial", {{206, {}, "part"}}, 206, 1, false},
      {"/missing", {{404}}, 404, 1, true},
      {"/bad", {{400}}, 400, 1, true},
      {"/empty", {{204}}, 204, 1, true},
      {"/error", {{500}}, 500, 4, true},
      {"/moved", {redirect}, 302, 4, true},
      {"/flaky", {{503}, {200, {}, "second"}}, 200, 2, false},
  };
  downloader d(quick());
  for (const auto& r : rows) {
    server().script(r.path, r.answers);
    size_t before = count("No more attempts will be made");
    auto result = fetch(d, r.path);
    EXPECT_EQ(result.code, r.code) << r.path;
    EXPECT_EQ(server().requests(r.path).size(), r.tries) << r.path;
    EXPECT_EQ(count("No more attempts will be made") - before, r.gave_up ? 1u : 0u) << r.path;
  }
  EXPECT_TRUE(server().requests("/elsewhere").empty()) << "redirects are not followed";
  EXPECT_EQ(count("Download of " + server().url("/partial") + " failed with 206 attempt 1"), 0u);
  EXPECT_TRUE(logged("Download of " + server().url("/error") + " failed with 500 attempt 4"));
}

TEST_F(downloads, tries_after_failures_wait_in_growing_steps) {
  downloader::timing t;
  t.retry_waits = {200ms, 400ms, 600ms};
  downloader d(t);
  server().script("/down", {{500}});
  EXPECT_EQ(fetch(d, "/down").code, 500);
  auto tries = server().requests("/down");
  ASSERT_EQ(tries.size(), 4u);
  EXPECT_GE(tries[1].time - tries[0].time, 0.2);
  EXPECT_GE(tries[2].time - tries[1].time, 0.4);
  EXPECT_GE(tries[3].time - tries[2].time, 0.6);
}

TEST_F(downloads, the_content_and_headers_are_those_of_the_last_try) {
  server().script("/twice", {{500, {{"X-Try", "first"}}, "failure text"}, {200, {{"X-Try", "second"}}, "payload"}});
  downloader d(quick());
  auto result = fetch(d, "/twice");
  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(result.content, "payload");
  EXPECT_NE(result.headers.find("X-Try: second\r\n"), std::string::npos) << result.headers;
  EXPECT_EQ(result.headers.find("first"), std::string::npos) << result.headers;
  EXPECT_EQ(result.headers.rfind("HTTP/1.1 200", 0), 0u) << "the status line comes first";
}

TEST_F(downloads, a_post_carries_exactly_the_body_and_header_lines) {
  server().script("/manifest", {{200, {}, "{}"}});
  downloader::config c;
  c.url = server().url("/manifest");
  c.body = std::string("{\"product\":\"x\"}\0tail\xff", 21);
  c.headers = {"Content-Type: application/json", "X-Hvx-Key: 0123456789abcdefgh"};
  downloader d(quick());
  EXPECT_EQ(d.download_to_memory_sync(c).code, 200);
  auto seen = server().requests("/manifest");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, c.body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Hvx-Key"), "0123456789abcdefgh");

  c.body.clear();
  c.headers.clear();
  EXPECT_EQ(d.download_to_memory_sync(c).code, 200);
  seen = server().requests("/manifest");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].header("X-Hvx-Key"), "");
}

TEST_F(downloads, connection_failures_are_retried_and_end_with_no_more_attempts) {
  downloader d(quick());
  downloader::config c;
  c.url = "https://127.0.0.1:" + std::to_string(hvx::update_testing::free_port()) + "/x";
  EXPECT_EQ(d.download_to_memory_sync(c).code, downloader::no_more_attempts);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_TRUE(logged("CURL failure [" + c.url + "] error [7] attempt [" + std::to_string(attempt) + "]"));
  }
  EXPECT_TRUE(logged("Download of " + c.url + " failed with 7"));
}

TEST_F(downloads, a_request_without_an_address_fails_at_once_without_a_try) {
  downloader d(quick());
  downloader::config c;
  c.body = "{}";
  auto const memory = d.download_to_memory_sync(c);
  EXPECT_EQ(memory.code, downloader::transfer_failed);
  auto const file = d.download_to_file_sync(c);
  EXPECT_EQ(file.code, downloader::transfer_failed);
  if (!file.path.empty()) std::filesystem::remove(file.path);
  EXPECT_EQ(count("Download failed with 1: the request names no address"), 2u);
  EXPECT_EQ(count("CURL failure"), 0u);
  EXPECT_EQ(count("Download of  failed"), 0u);
}

TEST_F(downloads, an_unknown_certificate_is_refused) {
  hvx::update_testing::https_server stranger(root() / "stranger", true);
  ASSERT_TRUE(stranger.started());
  stranger.script("/m", {{200, {}, "must not arrive"}});
  downloader d(quick());
  downloader::config c;
  c.url = stranger.url("/m");
  auto result = d.download_to_memory_sync(c);
  EXPECT_EQ(result.code, downloader::no_more_attempts);
  EXPECT_EQ(result.content, "");
  EXPECT_TRUE(logged("CURL failure [" + c.url + "] error [60] attempt [1]"));
  EXPECT_TRUE(stranger.requests().empty());
  // The same server with the deployment's certificate is trusted.
  EXPECT_EQ(fetch(d, "/missing").code, 404);
}

TEST_F(downloads, a_body_slower_than_the_low_speed_limit_fails_as_timed_out) {
  auto t = quick();
  t.low_speed_time_s = 1;
  downloader d(t);
  response slow{200};
  slow.body_size = 100000;
  slow.rate = 100;
  server().script("/slow", {slow});
  auto result = fetch(d, "/slow");
  EXPECT_EQ(result.code, downloader::no_more_attempts);
  EXPECT_TRUE(logged("CURL failure [" + server().url("/slow") + "] error [28] attempt [1]"));
  EXPECT_EQ(server().requests("/slow").size(), 4u);
}

// A body that keeps above the low-speed limit, and a server that fails every time with long waits
// between the tries: a job with a time bound ends there, in either case as timed out.
TEST_F(downloads, a_job_with_a_time_bound_ends_there_as_timed_out) {
  response drip{200};
  drip.body_size = 4 << 20;
  drip.rate = 300;
  server().script("/drip", {drip});
  server().script("/fails", {{500, {}, "error page"}});
  auto t = quick();
  t.retry_waits = {60s, 60s, 60s};
  for (const char* path : {"/drip", "/fails"}) {
    SCOPED_TRACE(path);
    downloader d(t);
    downloader::config c;
    c.url = server().url(path);
    c.max_time = 2s;
    std::atomic<int> code{-1};
    auto start = std::chrono::steady_clock::now();
    d.download_to_memory(c, [&](const downloader::memory_download& r) { code = r.code; });
    ASSERT_TRUE(eventually([&] { return code != -1; }, 30s)) << "the job ends at its bound";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(code, downloader::timed_out);
    EXPECT_EQ(server().requests(path).size(), 1u) << "no try after the bound";
    EXPECT_TRUE(logged("Download of " + c.url + " given up: not done within 2000 ms"));
    EXPECT_TRUE(logged("Download of " + c.url + " failed with 6"));
  }
}

// The threads of this process that run downloads.
size_t download_threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    n += hvx::testing::read_file(task.path() / "comm") == "downloader\n";
  }
  return n;
}

// Parallel jobs: a small page is fetched while a dripping one runs; dripping pages take a few
// lanes and no more, the others waiting their turn without a thread or a connection; and the
// downloader's end ends them all.
TEST_F(downloads, parallel_jobs_run_a_few_at_once_beside_a_slow_one_and_end_with_the_downloader) {
  response drip{200};
  drip.body_size = 4 << 20;
  drip.rate = 300;
  server().script("/drip", {drip});
  server().script("/small", {{200, {}, "small"}});
  // A few lanes for the whole agent: four.
  ASSERT_EQ(downloader::parallel_lanes, 4u);
  constexpr size_t dripping = downloader::parallel_lanes + 3;
  std::mutex mutex;
  std::vector<int> drip_codes;
  std::atomic<int> small_code{-1};
  std::string small_content;
  {
    downloader d(quick());
    downloader::config c;
    c.parallel = true;
    c.url = server().url("/drip");
    auto keep = [&](const downloader::memory_download& r) {
      std::lock_guard lock(mutex);
      drip_codes.push_back(r.code);
    };
    d.download_to_memory(c, keep);
    ASSERT_TRUE(eventually([&] { return server().requests("/drip").size() == 1; }));
    c.url = server().url("/small");
    d.download_to_memory(c, [&](const downloader::memory_download& r) {
      small_content = r.content;
      small_code = r.code;
    });
    ASSERT_TRUE(eventually([&] { return small_code != -1; })) << "the small page is not queued behind the drip";
    EXPECT_EQ(small_code, 200);
    EXPECT_EQ(small_content, "small");

    c.url = server().url("/drip");
    for (size_t i = 1; i < dripping; ++i) d.download_to_memory(c, keep);
    ASSERT_TRUE(eventually([&] { return server().requests("/drip").size() == downloader::parallel_lanes; }));
    EXPECT_TRUE(eventually([&] { return download_threads() == downloader::parallel_lanes; }))
        << download_threads() << " threads for " << dripping << " dripping pages";
    std::lock_guard lock(mutex);
    EXPECT_TRUE(drip_codes.empty()) << "the dripping pages still run or wait";
  }
  EXPECT_EQ(drip_codes, std::vector<int>(dripping, downloader::aborted))
      << "the downloader's end aborts them all and waits for their callbacks";
  EXPECT_EQ(server().requests("/drip").size(), downloader::parallel_lanes) << "the waiting pages were never asked";
  EXPECT_EQ(download_threads(), 0u);
}

// A job's time bound counts from its arrival: one that waits for a lane while dripping pages hold
// every lane is answered as timed out when its time is up, without a try, and not once a lane
// frees (the pages here would hold theirs for hours).
TEST_F(downloads, a_parallel_job_that_waits_out_its_bound_for_a_lane_is_answered_as_timed_out) {
  response drip{200};
  drip.body_size = 4 << 20;
  drip.rate = 300;
  server().script("/drip", {drip});
  server().script("/small", {{200, {}, "small"}});
  std::mutex mutex;
  std::vector<int> drip_codes;
  std::atomic<int> small_code{-1};
  {
    downloader d(quick());
    downloader::config c;
    c.parallel = true;
    c.url = server().url("/drip");
    for (size_t i = 0; i < downloader::parallel_lanes; ++i) {
      d.download_to_memory(c, [&](const downloader::memory_download& r) {
        std::lock_guard lock(mutex);
        drip_codes.push_back(r.code);
      });
    }
    ASSERT_TRUE(eventually([&] { return server().requests("/drip").size() == downloader::parallel_lanes; }));
    c.url = server().url("/small");
    c.max_time = 1s;
    d.download_to_memory(c, [&](const downloader::memory_download& r) { small_code = r.code; });
    ASSERT_TRUE(eventually([&] { return small_code != -1; }, 30s)) << "answered at its bound, with every lane taken";
    EXPECT_EQ(small_code, downloader::timed_out);
    EXPECT_TRUE(server().requests("/small").empty()) << "no try after the bound";
    EXPECT_TRUE(logged("Download of " + c.url + " given up: not done within 1000 ms"));
    EXPECT_TRUE(logged("Download of " + c.url + " failed with 6"));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(drip_codes.empty()) << "the dripping pages still run";
  }
  EXPECT_EQ(drip_codes, std::vector<int>(downloader::parallel_lanes, downloader::aborted));
  EXPECT_EQ(download_threads(), 0u) << "the lanes and the timekeeper end with the downloader";
}

// A server that takes the connection and never answers the TLS handshake: the job's abort ends
// it there, not the connect time-out.
TEST_F(downloads, an_abort_reaches_a_job_that_waits_for_the_tls_handshake) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto t = quick();
  t.connect_timeout_ms = 120000;
  downloader d(t);
  std::atomic<int> code{-1};
  downloader::config c;
  c.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/notes.html";
  c.parallel = true;
  d.download_to_memory(c, [&](const downloader::memory_download& r) { code = r.code; });
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the job connects";
  int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  char hello = 0;
  ASSERT_EQ(::recv(connection, &hello, 1, 0), 1) << "the job sends its TLS hello";
  EXPECT_EQ(hello, 0x16) << "a TLS handshake record";
  const auto start = std::chrono::steady_clock::now();
  d.cancel_all();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, downloader::aborted);
  EXPECT_LT(took, 10s) << "the abort waited for the handshake's time-out";
  EXPECT_TRUE(logged("Aborting job [42]"));
  ::close(connection);
  ::close(listener);
}

// The bytes this process has read (sockets and files alike).
long long bytes_read() {
  std::istringstream io(hvx::testing::read_file("/proc/self/io"));
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}

// Connections of the process share one certificate store: the system's bundle is not read and
// parsed again for each (it was, into a TLS context of each connection's own).
TEST_F(downloads, connections_share_one_certificate_store_read_once) {
  std::string system_bundle;
  {
    CURL* probe = curl_easy_init();
    ASSERT_NE(probe, nullptr);
    char* file = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
    if (file != nullptr) system_bundle = file;
    curl_easy_cleanup(probe);
  }
  std::error_code error;
  const auto bundle_size = std::filesystem::file_size(system_bundle, error);
  if (error || bundle_size < 10000) GTEST_SKIP() << "no system bundle to read at " << system_bundle;
  server().script("/small", {{200, {}, "small"}});
  downloader d(quick());
  ASSERT_EQ(fetch(d, "/small").code, 200);  // the store is made by the process's first connection
  constexpr int connections = 20;
  const long long before = bytes_read();
  for (int i = 0; i < connections; ++i) ASSERT_EQ(fetch(d, "/small").code, 200);
  const long long read = bytes_read() - before;
  EXPECT_LT(read, static_cast<long long>(bundle_size))
      << read << " bytes read for " << connections << " connections, the system bundle holding " << bundle_size;
}

TEST_F(downloads, a_job_aborted_before_it_starts_ends_with_8_without_traffic_or_progress) {
  response stalled{200};
  stalled.delay = 30;
  server().script("/stalled", {stalled});
  server().script("/never", {{200, {}, "x"}});
  downloader d(quick());
  std::mutex mutex;
  std::vector<downloader::file_download> results;
  std::atomic<int> progress_calls{0};
  auto keep = [&](const downloader::file_download& r) {
    std::lock_guard lock(mutex);
    results.push_back(r);
  };
  downloader::config first;
  first.url = server().url("/stalled");
  d.download_to_file(first, keep);
  downloader::config second;
  second.url = server().url("/never");
  second.progress = [&](long long, long long) { ++progress_calls; };
  d.download_to_file(second, keep);
  ASSERT_TRUE(eventually([&] { return server().requests("/stalled").size() == 1; }));
  d.cancel_all();
  ASSERT_EQ(results.size(), 2u) << "cancel_all returns after every callback ran";
  EXPECT_EQ(results[0].code, downloader::aborted);
  EXPECT_EQ(results[1].code, downloader::aborted);
  EXPECT_TRUE(server().requests("/never").empty());
  EXPECT_EQ(progress_calls, 0);
  for (const auto& r : results) {
    ASSERT_TRUE(std::filesystem::is_regular_file(r.path)) << r.path;
    EXPECT_EQ(std::filesystem::file_size(r.path), 0u);
  }
  EXPECT_TRUE(logged("Aborting job [42]"));
}

TEST_F(downloads, an_abort_during_the_transfer_stops_it_with_8) {
  response big{200};
  big.body_size = 50'000'000;
  big.rate = 200'000;
  server().script("/big", {big});
  downloader d(quick());
  std::atomic<long long> received{0};
  std::atomic<int> code{-1};
  downloader::config c;
  c.url = server().url("/big");
  c.progress = [&](long long now, long long) { received = now; };
  d.download_to_memory(c, [&](const downloader::memory_download& r) { code = r.code; });
  ASSERT_TRUE(eventually([&] { return received > 0; }));
  d.cancel_all();
  EXPECT_EQ(code, downloader::aborted);
  EXPECT_EQ(server().requests("/big").size(), 1u) << "no retry after an abort";
}

TEST_F(downloads, an_abort_in_a_wait_wakes_the_job_at_once_with_the_last_failure) {
  auto t = quick();
  t.retry_waits = {60s, 60s, 60s};
  downloader d(t);
  server().script("/fails", {{500}});
  std::atomic<int> code{-1};
  downloader::config c;
  c.url = server().url("/fails");
  d.download_to_memory(c, [&](const downloader::memory_download& r) { code = r.code; });
  // Logged once the first try's answer is in, before its wait.
  ASSERT_TRUE(eventually([&] { return logged("Download of " + c.url + " failed with 500 attempt 1"); }));
  auto start = std::chrono::steady_clock::now();
  d.cancel_all();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(code, 500);
  EXPECT_TRUE(logged("Job aborted while waiting to retry [500]"));
  EXPECT_TRUE(logged("No more attempts will be made"));
  EXPECT_EQ(server().requests("/fails").size(), 1u);
}

TEST_F(downloads, a_body_cut_short_and_a_file_that_cannot_be_written_are_not_retried) {
  response cut{200, {}, std::string(100000, 'x')};
  cut.cut_at = 50000;
  server().script("/cut", {cut});
  downloader d(quick());
  EXPECT_EQ(fetch(d, "/cut").code, downloader::partial_file);
  EXPECT_EQ(server().requests("/cut").size(), 1u);

  // No private temporary folder can be made: the body has nowhere to go.
  server().script("/image", {{200, {}, "image bytes"}});
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  hvx::testing::write_file(root() / "tmp" / ("cadro-" + std::to_string(::geteuid())), "a file, no folder");
  ::setenv("TMPDIR", (root() / "tmp").c_str(), 1);
  downloader::config c;
  c.url = server().url("/image");
  auto result = d.download_to_file_sync(c);
  if (previous) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(result.code, downloader::write_failed);
  EXPECT_EQ(result.path, "");
  EXPECT_EQ(server().requests("/image").size(), 1u);
}

TEST_F(downloads, a_file_job_writes_a_private_temporary_file_and_reports_progress) {
  const std::string body = std::string(3'000'000, 'a') + "end";
  response paced{200};
  paced.body = body;
  paced.rate = 2'000'000;
  server().script("/image", {paced});
  downloader d(quick());
  std::mutex mutex;
  std::vector<std::pair<long long, long long>> calls;
  downloader::config c;
  c.url = server().url("/image");
  c.progress = [&](long long now, long long total) {
    std::lock_guard lock(mutex);
    calls.emplace_back(now, total);
  };
  auto start = std::chrono::steady_clock::now();
  auto result = d.download_to_file_sync(c);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(result.code, 200);
  EXPECT_EQ(hvx::testing::read_file(result.path), body);
  EXPECT_EQ(std::filesystem::path(result.path).parent_path(), hvx::platform::user_temp_folder());
  struct stat info {};
  ASSERT_EQ(::stat(result.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove(result.path);

  ASSERT_GE(calls.size(), 2u) << "ticks while the body arrives, and the final call";
  EXPECT_EQ(calls.back(), (std::pair<long long, long long>(body.size(), body.size())));
  bool mid_transfer = false;
  for (const auto& [now, total] : calls) mid_transfer |= now > 0 && now < static_cast<long long>(body.size());
  EXPECT_TRUE(mid_transfer);
  // At most one tick per period, plus the final call.
  EXPECT_LE(calls.size(), static_cast<size_t>(elapsed / 500ms) + 2);
}

TEST_F(downloads, queued_jobs_run_one_at_a_time_in_order_and_sync_calls_wait_for_them) {
  response slow{200, {}, "slow"};
  slow.delay = 0.3;
  server().script("/a", {slow});
  server().script("/b", {{200, {}, "b"}});
  server().script("/c", {{200, {}, "c"}});
  downloader d(quick());
  std::mutex mutex;
  std::vector<std::string> order;
  for (const char* p : {"/a", "/b", "/c"}) {
    downloader::config c;
    c.url = server().url(p);
    d.download_to_memory(c, [&, p](const downloader::memory_download& r) {
      std::lock_guard lock(mutex);
      order.push_back(std::string(p) + "=" + r.content);
    });
  }
  auto sync = fetch(d, "/b");
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(order, ElementsAre("/a=slow", "/b=b", "/c=c")) << "the sync call waited for the worker";
  }
  EXPECT_EQ(sync.content, "b");
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/a");
  EXPECT_EQ(seen[1].path, "/b");
  EXPECT_EQ(seen[2].path, "/c");
  EXPECT_GE(seen[1].time - seen[0].time, 0.3) << "the second job started after the first ended";
}

TEST_F(downloads, two_failing_proxies_are_tried_back_to_back_in_every_pass) {
  const std::string p1 = "127.0.0.1:" + std::to_string(hvx::update_testing::free_port());
  const std::string p2 = "127.0.0.2:" + std::to_string(hvx::update_testing::free_port());
  auto proxy = [](const std::string& hostport) {
    auto colon = hostport.find(':');
    return nlohmann::json{{"HTTPSEnable", 1},
                          {"HTTPSProxy", hostport.substr(0, colon)},
                          {"HTTPSPort", std::stoi(hostport.substr(colon + 1))}};
  };
  nlohmann::json settings = {{"__SCOPED__", {{"en0", proxy(p1)}, {"en1", proxy(p2)}}}};
  hvx::platform::network::set_settings_source([settings] { return std::optional(settings); });
  downloader d(quick());
  EXPECT_EQ(fetch(d, "/never").code, downloader::no_more_attempts);
  EXPECT_EQ(count("Using proxy: " + p1), 4u);
  EXPECT_EQ(count("Using proxy: " + p2), 3u) << "the fourth pass ends at the first failure";
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(downloads, destroying_the_downloader_ends_its_jobs_and_calls_back) {
  response stalled{200};
  stalled.delay = 30;
  server().script("/stalled", {stalled});
  std::atomic<int> calls{0};
  {
    downloader d(quick());
    downloader::config c;
    c.url = server().url("/stalled");
    for (int i = 0; i < 3; ++i) {
      d.download_to_memory(c, [&](const downloader::memory_download& r) {
        EXPECT_EQ(r.code, downloader::aborted);
        ++calls;
      });
    }
    ASSERT_TRUE(eventually([&] { return server().requests("/stalled").size() == 1; }));
  }
  EXPECT_EQ(calls, 3);
}

// Downloads asked for while the system refuses new threads (a task limit reached): the gate refuses
// every thread of this process, as the limit does.
class refused_downloads : public downloads {
 protected:
  void SetUp() override {
    downloads::SetUp();
    // The jobs' timer runs and a worker of the jobs stands idle, as in a program that has run for
    // a while: the retries that the timer makes can run while no new thread can be had.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  }

  // Records the answers of the jobs queued on a downloader, in their order.
  struct answers {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::function<void(downloader::memory_download&)> of(const std::string& path) {
      return [this, path](downloader::memory_download& r) {
        std::lock_guard lock(mutex);
        seen.push_back(path + "=" + std::to_string(r.code) + ":" + r.content);
      };
    }
    std::vector<std::string> list() {
      std::lock_guard lock(mutex);
      return seen;
    }
  };

  void queue(downloader& d, const std::string& path, answers& to, bool parallel = false) {
    downloader::config c;
    c.url = server().url(path);
    c.parallel = parallel;
    EXPECT_NO_THROW(d.download_to_memory(c, to.of(path))) << path;
  }
  size_t refusals_told() { return count_starting("No thread for the downloader's worker ("); }
  size_t count_starting(const std::string& start) {
    size_t n = 0;
    for (const auto& m : log_->messages()) n += m.rfind(start, 0) == 0;
    return n;
  }
  static constexpr char recovered[] = "the downloader's worker has its thread: what waited for it is taken up";

  hvx::testing::ThreadGate gate;
};

// Holds the timer thread of the jobs until it is released: no retry made on it runs meanwhile.
class timer_hold {
 public:
  timer_hold()
      : retry_(std::make_unique<hvx::util::timer_retry>(1ms, [this] {
          std::unique_lock lock(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
          return true;
        })) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  ~timer_hold() {
    release();
    retry_.reset();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::unique_ptr<hvx::util::timer_retry> retry_;
};

// The refusal meets the downloader at its first start of a worker, at its second, at its third:
// in each case the jobs queued meanwhile wait (the refusal told once), run in their order once a
// thread can be had, without another call, and a job queued after them runs too. Before, the
// download call threw and the queue, no longer empty, never got a worker again.
TEST_F(refused_downloads, jobs_queued_while_no_thread_can_be_had_run_once_one_can_and_so_do_later_ones) {
  for (const char* p : {"/a", "/b", "/c", "/earlier"}) server().script(p, {{200, {}, p + 1}});
  for (int earlier_starts : {0, 1, 2}) {
    SCOPED_TRACE(earlier_starts);
    const size_t told = refusals_told();
    const size_t recoveries = count(recovered);
    answers got;
    downloader d(quick());
    std::vector<std::string> expected;
    for (int i = 0; i < earlier_starts; ++i) {
      queue(d, "/earlier", got);
      expected.push_back("/earlier=200:earlier");
      ASSERT_TRUE(eventually([&] { return got.list().size() == expected.size() && download_threads() == 0; }))
          << "each earlier job is answered and its worker ends";
    }
    gate.Close();
    queue(d, "/a", got);
    queue(d, "/b", got);
    EXPECT_EQ(got.list(), expected) << "nothing runs without a thread";
    EXPECT_EQ(refusals_told() - told, 1u) << "the refusal is told once";
    gate.Open();
    expected.insert(expected.end(), {"/a=200:a", "/b=200:b"});
    ASSERT_TRUE(eventually([&] { return got.list().size() == expected.size(); }, 30s))
        << ::testing::PrintToString(got.list());
    EXPECT_EQ(got.list(), expected);
    ASSERT_TRUE(eventually([&] { return download_threads() == 0; }));
    queue(d, "/c", got);
    expected.push_back("/c=200:c");
    ASSERT_TRUE(eventually([&] { return got.list().size() == expected.size(); }));
    EXPECT_EQ(got.list(), expected);
    // Told by the retry once its attempt has returned, beside the worker's run.
    EXPECT_TRUE(eventually([&] { return count(recovered) - recoveries == 1; }));
    EXPECT_EQ(refusals_told() - told, 1u);
  }
}

// A job queued once threads can be had again gets a worker at once, for itself and for the jobs
// that waited, without waiting for the retry on the jobs' timer (held here).
TEST_F(refused_downloads, the_next_download_after_a_refusal_starts_the_worker_itself) {
  server().script("/a", {{200, {}, "a"}});
  server().script("/b", {{200, {}, "b"}});
  answers got;
  downloader d(quick());
  {
    timer_hold held;
    gate.Close();
    queue(d, "/a", got);
    gate.Open();
    queue(d, "/b", got);
    ASSERT_TRUE(eventually([&] { return got.list().size() == 2; }, 30s)) << ::testing::PrintToString(got.list());
    EXPECT_THAT(got.list(), ElementsAre("/a=200:a", "/b=200:b"));
  }
  // The retry, once it runs again, finds the worker had and says the refusal is over.
  EXPECT_TRUE(eventually([&] { return count(recovered) == 1; }));
  EXPECT_EQ(refusals_told(), 1u);
}

// With no thread for a worker, what waits on the worker is done on the caller's thread: a sync
// call runs the jobs queued before it first, and cancel_all and the downloader's end answer the
// queued jobs as aborted before they return.
TEST_F(refused_downloads, sync_calls_cancel_all_and_the_end_answer_what_waits_for_a_worker) {
  server().script("/a", {{200, {}, "a"}});
  server().script("/b", {{200, {}, "b"}});
  server().script("/c", {{200, {}, "c"}});
  answers got;
  {
    downloader d(quick());
    gate.Close();
    queue(d, "/a", got);
    downloader::config c;
    c.url = server().url("/b");
    const auto sync = d.download_to_memory_sync(c);
    EXPECT_EQ(sync.code, 200);
    EXPECT_EQ(sync.content, "b");
    EXPECT_THAT(got.list(), ElementsAre("/a=200:a")) << "the queued job ran first";

    queue(d, "/c", got);
    d.cancel_all();
    EXPECT_THAT(got.list(), ElementsAre("/a=200:a", "/c=8:")) << "cancel_all answered the queued job";
    queue(d, "/c", got);
    EXPECT_EQ(got.list().size(), 2u);
  }
  EXPECT_THAT(got.list(), ElementsAre("/a=200:a", "/c=8:", "/c=8:")) << "the end answered the queued job";
  EXPECT_EQ(server().requests("/c").size(), 0u);
  gate.Open();
  EXPECT_EQ(download_threads(), 0u);
}

// A parallel job for which no lane at all can be had is answered at once as a failed download,
// without a try; the next one, once threads can be had, runs. Before, the download call threw.
TEST_F(refused_downloads, a_parallel_job_without_any_lane_is_answered_as_a_failed_download) {
  server().script("/notes", {{200, {}, "notes"}});
  answers got;
  downloader d(quick());
  gate.Close();
  queue(d, "/notes", got, true);
  EXPECT_THAT(got.list(), ElementsAre("/notes=2:")) << "answered before the call returned";
  gate.Open();
  EXPECT_TRUE(server().requests("/notes").empty());
  EXPECT_EQ(count_starting("Downloader: no thread for a lane ("), 1u);
  EXPECT_TRUE(logged("Download of " + server().url("/notes") + " failed with 2"));
  queue(d, "/notes", got, true);
  ASSERT_TRUE(eventually([&] { return got.list().size() == 2; }));
  EXPECT_THAT(got.list(), ElementsAre("/notes=2:", "/notes=200:notes"));
}

}  // namespace
