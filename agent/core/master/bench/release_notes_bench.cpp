// Release notes on pages that drip, through the real programs: 2,000 GET
// "/configuration/release_notes" over connections opened in turn (a client that reconnects every
// 250 requests; each new connection closes the one before), every page coming at 300 bytes/s from
// the test HTTPS server that the deployment names as the update service. While they are under
// way: the agent's threads, resident memory and descriptors at their peak (beside the agent at rest
// with its devices), GET "/devices" answered in under 1 s, then the stop (SIGTERM to exit) within
// 2 s with status 0. Prints the figures and ends non-zero when a bound is not met.
// Run by hand: release_notes_bench [requests] [requests a connection] (2000 and 250 by default).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/master/utility_endpoint.h"
#include "agent/updates/networking/downloader.h"
#include "agent/updates/testing/update_testing.h"
#include "agent_suite.hpp"
#include "common/testing/cadro_root_test.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/settings.pb.h"

namespace {

using namespace hvx::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The agent's threads beyond those it has at rest: the downloader's lanes, and a few more for the
// progress timers' runs and the connections that come and go.
constexpr int spare_threads = 6;
// The agent's resident memory beyond what it has at rest: the requests and answers under way.
constexpr double spare_mb = 32;
constexpr auto devices_bound = 1000ms;
constexpr auto stop_bound = 2000ms;

struct usage {
  int threads = 0;
  int descriptors = 0;
  double rss_mb = 0;
};

int entries(const std::string& folder) {
  std::error_code ec;
  const fs::directory_iterator it(folder, ec);
  return ec ? 0 : static_cast<int>(std::distance(it, fs::directory_iterator()));
}

usage usage_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  usage u;
  u.threads = entries(proc + "/task");
  u.descriptors = entries(proc + "/fd");
  u.rss_mb = static_cast<double>(resident_kb(pid)) / 1024.0;
  return u;
}

// The largest readings of the agent every 20 ms while it lives.
class sampler {
 public:
  explicit sampler(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~sampler() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  usage peak() const { return {threads_.load(), descriptors_.load(), static_cast<double>(rss_kb_.load()) / 1024.0}; }

 private:
  void run() {
    while (!done_) {
      const usage now = usage_of(pid_);
      if (now.threads == 0) break;
      threads_ = std::max(threads_.load(), now.threads);
      descriptors_ = std::max(descriptors_.load(), now.descriptors);
      rss_kb_ = std::max(rss_kb_.load(), static_cast<long>(now.rss_mb * 1024));
      std::this_thread::sleep_for(20ms);
    }
  }
  pid_t pid_;
  std::atomic<bool> done_{false};
  std::atomic<int> threads_{0};
  std::atomic<int> descriptors_{0};
  std::atomic<long> rss_kb_{0};
  std::thread thread_;
};

// The devices GET "/devices" lists, and how long the answer took; -1 without one in time.
int listed_devices(api_client& ui, clock_type::duration& took) {
  const auto asked = clock_type::now();
  auto reply = ui.ask(Message::GET, "/devices", nullptr, 10s);
  took = clock_type::now() - asked;
  hvx::protocol::devices::Devices listed;
  if (!reply || !reply->payload().UnpackTo(&listed)) return -1;
  return listed.devices_size();
}

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool check(bool met, const char* what) {
  if (!met) std::fprintf(stderr, "release_notes_bench: bound not met: %s\n", what);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int per_connection = argc > 2 ? std::max(1, std::atoi(argv[2])) : 250;
  const fs::path root = fresh_cadro_root("cadro-notes-bench");
  if (root.empty()) return 1;
  bool ok = true;
  {
    hvx::update_testing::https_server service(root / "service");
    if (!service.started()) {
      std::fprintf(stderr, "release_notes_bench: the HTTPS server did not start\n");
      return 1;
    }
    hvx::update_testing::response drip(200, {{"Content-Type", "text/html"}});
    drip.body_size = std::uint64_t{4} << 20;
    drip.rate = 300;
    service.script("/notes/drip.html", {drip});
    hvx::update_testing::install_deployment("127.0.0.1:" + std::to_string(service.port()));

    suite processes(root, nlohmann::json::parse(read_file(std::string(CADRO_SCENARIO_DIR) + "/vexo.json")));
    if (!processes.emulator_ready() || !processes.start()) {
      std::fprintf(stderr, "release_notes_bench: the programs did not start\n");
      return 1;
    }
    const pid_t agent = processes.agent_pid();
    clock_type::duration took{};
    int devices = -1;
    {
      // The agent at rest with its devices: listed, and the same list for 2 s.
      api_client ui(processes.socket_path());
      int last = -2;
      auto changed = clock_type::now();
      for (const auto give_up = changed + 60s; clock_type::now() < give_up;) {
        const int now = listed_devices(ui, took);
        if (now != last) {
          last = now;
          changed = clock_type::now();
        } else if (now > 0 && clock_type::now() - changed >= 2s) {
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      devices = last;
    }
    if (devices <= 0) {
      std::fprintf(stderr, "release_notes_bench: no device listed\n");
      return 1;
    }
    const usage rest = usage_of(agent);
    sampler peaks(agent);

    hvx::protocol::settings::ReleaseNotesUrl url;
    url.set_url(service.url("/notes/drip.html"));
    std::unique_ptr<api_client> ui;
    int connections = 0;
    const auto sending = clock_type::now();
    for (int sent = 0; sent < requests; ++sent) {
      if (sent % per_connection == 0) {
        ui = std::make_unique<api_client>(processes.socket_path());
        ++connections;
        if (!ui->connected()) {
          std::fprintf(stderr, "release_notes_bench: connection %d refused\n", connections);
          return 1;
        }
      }
      ui->post(Message::GET, "/configuration/release_notes", &url);
    }
    const auto sent_in = clock_type::now() - sending;

    // GET "/devices" on the last connection while the pages drip, behind its release notes.
    clock_type::duration slowest{};
    std::string each;
    bool listed = true;
    for (int i = 0; i < 5; ++i) {
      listed = listed && listed_devices(*ui, took) == devices;
      slowest = std::max(slowest, took);
      each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms(took)));
      std::this_thread::sleep_for(200ms);
    }
    const usage under_way = usage_of(agent);
    int busy = 0;
    for (const auto& kept : ui->kept()) {
      hvx::protocol::settings::ReleaseNotesContent content;
      if (kept.payload().UnpackTo(&content) && content.data() == hvx::master::release_notes_busy_text) ++busy;
    }
    const auto drip_requests = service.requests("/notes/drip.html").size();

    const auto stopping = clock_type::now();
    const int status = processes.stop_agent(30s);
    const auto stop_took = clock_type::now() - stopping;
    peaks.stop();
    const usage peak = peaks.peak();
    const int thread_bound = rest.threads + static_cast<int>(hvx::networking::downloader::parallel_lanes) + spare_threads;

    std::printf("release notes on dripping pages (300 bytes/s): %d requests over %d connections (%d each), "
                "sent in %.0f ms; Debian, %u cores\n",
                requests, connections, per_connection, ms(sent_in), std::thread::hardware_concurrency());
    std::printf("  agent at rest (%d devices): %d threads, %.1f MB resident, %d descriptors\n", devices, rest.threads,
                rest.rss_mb, rest.descriptors);
    std::printf("  agent at its peak:           %d threads (bound %d), %.1f MB resident (bound %.1f), "
                "%d descriptors\n",
                peak.threads, thread_bound, peak.rss_mb, rest.rss_mb + spare_mb, peak.descriptors);
    std::printf("  under way: %d threads; %zu pages asked of the server; %d of the last connection's requests "
                "answered at once as too many\n",
                under_way.threads, drip_requests, busy);
    std::printf("  GET \"/devices\" during the drip: %s ms, the first behind the last connection's release notes "
                "(bound %.0f ms)%s\n",
                each.c_str(), ms(devices_bound), listed ? "" : ", NOT always listed");
    std::printf("  stop: SIGTERM to exit %.0f ms (bound %.0f ms), status %d\n", ms(stop_took), ms(stop_bound), status);
    std::fflush(stdout);

    ok = check(peak.threads <= thread_bound, "threads") & ok;
    ok = check(peak.rss_mb <= rest.rss_mb + spare_mb, "resident memory") & ok;
    ok = check(listed && slowest < devices_bound, "GET /devices") & ok;
    ok = check(status == 0 && stop_took <= stop_bound, "stop") & ok;
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
