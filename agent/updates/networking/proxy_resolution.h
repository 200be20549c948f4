// The ordered proxies to try for a download: from the proxy script an
// administrator names in "ProxyAutoConfigUrl.txt" (shared data folder), else
// from the machine's proxy settings, which may name scripts of their own.
// Problems are reported through the log callback and only shorten the list;
// an empty list, and an empty entry, mean a direct connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/proxy_settings.h"

namespace hvx::networking {

using proxy_list = std::vector<std::string>;  // "host:port" entries, "" for direct
using log_callback = std::function<void(const std::string&)>;

inline constexpr char pac_url_file[] = "ProxyAutoConfigUrl.txt";

proxy_list resolve_proxies(const std::string& url, const log_callback& log);
// The configured script address, read once per process; empty when none.
std::string read_pac_url();
// Forgets the address read, so that the next call reads the file again (tests).
void forget_pac_url();
std::optional<hvx::platform::network::dictionary> run_proxy_script(const std::string& script_url,
                                                                   const std::string& target_url,
                                                                   const log_callback& log);
proxy_list proxies_from_list(const hvx::platform::network::dictionary& list, const std::string& target_url,
                             const log_callback& log);
proxy_list unique_in_order(const proxy_list& list);
bool is_ascii(const std::string& text);

// How proxy scripts are fetched; tests shorten the pauses and move the clock.
struct proxy_script_timing {
  double fetch_timeout_s = 2.0;
  std::chrono::milliseconds retry_pause{1000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
// Sets the timing; the process's last cache bypass, a time of the clock replaced, is
// forgotten with it, so that the next retry bypasses the cache as a new process's first does.
void set_proxy_script_timing(proxy_script_timing timing);

// Fetches proxy scripts with libcurl. A fetch with cache NO is answered from
// the process's cache of earlier scripts when it holds the address; one with
// cache YES asks the server again, with no-cache request headers.
class pac_downloader {
 public:
  struct result {
    long status = 0;                     // the HTTP status, 0 when none arrived
    std::optional<std::string> content;  // the body when it is ASCII text
    std::string error;                   // empty when none
  };

  result download_url(const std::string& url, bool cache, double timeout_s);
  // Forgets every cached script.
  static void clear_cache();
};

}  // namespace hvx::networking
