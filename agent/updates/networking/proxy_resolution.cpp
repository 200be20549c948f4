// Proxy resolution; see proxy_resolution.h.
#include "agent/updates/networking/proxy_resolution.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "agent/updates/networking/curl_support.h"
#include "common/util/files.h"
#include "common/util/paths.h"
#include "platform/files.h"

namespace hvx::networking {

namespace {

namespace net = hvx::platform::network;

constexpr uintmax_t max_pac_url_file_size = 1024 * 1024;
// In bytes, both ends checked in run_proxy_script: a script of 1048575 bytes is still run, one of
// 1048576 is refused.
constexpr size_t max_script_length = 0xFFFFF;
constexpr int script_fetches = 3;

// An empty callback is allowed: the message is then dropped.
void say(const log_callback& log, const std::string& message) {
  if (log) log(message);
}

std::mutex timing_mutex;
proxy_script_timing script_timing;

// The copy is made while the lock is held, so a caller never sees a half-replaced timing.
proxy_script_timing current_timing() {
  std::lock_guard lock(timing_mutex);
  return script_timing;
}

// The last fetch that bypassed the cache and succeeded; the clock's epoch at first.
std::atomic<std::chrono::steady_clock::time_point> last_bypass{std::chrono::steady_clock::time_point{}};

// Guards script_cache, which maps a script's URL to its body. It is shared by every
// pac_downloader, so the new object each run makes still finds earlier scripts. An entry has no
// age: it stays until a later successful fetch replaces it or clear_cache runs.
std::mutex cache_mutex;
std::map<std::string, std::string> script_cache;

}  // namespace

void set_proxy_script_timing(proxy_script_timing timing) {
  std::lock_guard lock(timing_mutex);
  script_timing = std::move(timing);
  // The last bypass was a time of the clock replaced: the first retry bypasses the cache again.
  last_bypass.store(std::chrono::steady_clock::time_point{});
}

// True for an empty string: only a byte with its high bit set, as in any multi-byte UTF-8
// character, makes it false.
bool is_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c & 0x80) return false;
  }
  return true;
}

// The first occurrence keeps its place, since the order is the order of preference: a, b, a gives
// a, b.
proxy_list unique_in_order(const proxy_list& list) {
  if (list.size() <= 1) return list;
  proxy_list out;
  std::set<std::string> seen;
  for (const auto& entry : list) {
    if (seen.insert(entry).second) out.push_back(entry);
  }
  return out;
}

namespace {

std::mutex pac_url_mutex;
std::optional<std::string> pac_url;

std::string read_pac_url_file() {
  auto file = hvx::util::paths::shared_data_folder() / pac_url_file;
  // The administrator's file, read as the other files of root's folder are: a FIFO or a file
  // of another user's there is never opened for reading.
  std::string text;
  if (hvx::platform::read_machines_file(file, max_pac_url_file_size, text).error != 0) return {};
  // Only the first line counts. Without a newline find gives npos, and substr then keeps the whole
  // text.
  text = text.substr(0, text.find('\n'));
  const char* blanks = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For two spaces, "ab", a space and a carriage return, first is 2 and the last kept index 3, so
  // 3 - 2 + 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string read_pac_url() {
  std::lock_guard lock(pac_url_mutex);
  // An empty answer is remembered too, so a missing file is not looked for again until
  // forget_pac_url. The lock is held during the read, so callers arriving together cause one read.
  if (!pac_url) pac_url = read_pac_url_file();
  return *pac_url;
}

void forget_pac_url() {
  std::lock_guard lock(pac_url_mutex);
  pac_url.reset();
}

// With `cache` false a stored body is answered without any transfer; with true the store is passed
// over and the request asks caches on the way for a fresh copy. A success is stored in both cases.
// A usable result needs status 200 and a set content, not one of them alone.
pac_downloader::result pac_downloader::download_url(const std::string& url, bool cache, double timeout_s) {
  result out;
  if (!cache) {
    std::lock_guard lock(cache_mutex);
    if (auto hit = script_cache.find(url); hit != script_cache.end()) {
      out.status = 200;
      out.content = hit->second;
      return out;
    }
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    out.error = "Unable to initialize curl";
    return out;
  }
  std::string body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (cache) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The script says which proxies to use; it is fetched directly.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // Seconds to whole milliseconds: 2.5 becomes 2500. libcurl reads 0 as no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_s * 1000));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &hvx::networking::detail::append_to_string);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  detail::use_shared_trust(handle);
  CURLcode code = curl_easy_perform(handle);
  // Read even after a failure: a transfer cut off in the body can still report 200, which is why
  // content is left unset then. Without any response the status is 0.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
  if (code != CURLE_OK) {
    out.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    body.clear();
  } else if (is_ascii(body)) {
    out.content = body;
  }
  // libcurl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  if (out.status == 200 && out.content) {
    std::lock_guard lock(cache_mutex);
    script_cache[url] = *out.content;
  }
  return out;
}

void pac_downloader::clear_cache() {
  std::lock_guard lock(cache_mutex);
  script_cache.clear();
}

// Gives nullopt when a parameter is empty, when no fetch succeeds or when the script's size is
// refused. It sleeps between tries, so it blocks the calling thread.
std::optional<net::dictionary> run_proxy_script(const std::string& script_url, const std::string& target_url,
                                                const log_callback& log) {
  if (script_url.empty() || target_url.empty()) {
    say(log, "no parameters to run PAC file");
    return std::nullopt;
  }
  // One copy serves the whole run, so a change of timing during it has no effect until the next.
  const proxy_script_timing timing = current_timing();
  pac_downloader fetcher;
  std::optional<std::string> script;
  for (int attempt = 0; attempt < script_fetches && !script; ++attempt) {
    bool bypass = false;
    if (attempt > 0) {
      std::this_thread::sleep_for(timing.retry_pause);
      auto since = std::chrono::duration_cast<std::chrono::seconds>(timing.now() - last_bypass.load());
      // The cast drops the fraction, so 60.9 seconds count as 60 and do not bypass, while 61 do.
      // The first try never bypasses.
      bypass = since.count() > 60;
    }
    auto fetched = fetcher.download_url(script_url, bypass, timing.fetch_timeout_s);
    // A body that is not ASCII arrives as status 200 without content and is tried again like any
    // other failure.
    if (fetched.status == 200 && fetched.content) {
      // Set only on success, so a failed bypass does not hold back the next one.
      if (bypass) last_bypass.store(timing.now());
      script = fetched.content;
      break;
    }
    std::string message = "downloading PAC file failed with status code: " + std::to_string(fetched.status);
    if (!fetched.error.empty()) message += ", error message: " + fetched.error;
    say(log, message);
  }
  if (!script) return std::nullopt;
  if (script->empty() || script->size() > max_script_length) {
    say(log, "downloading PAC file failed for file size: " + std::to_string(script->size()));
    return std::nullopt;
  }
  return net::copy_proxies_for_auto_configuration_script(*script, target_url);
}

// Keeps the order of the list; an entry that can't be used is skipped and the rest still count.
proxy_list proxies_from_list(const net::dictionary& list, const std::string& target_url, const log_callback& log) {
  proxy_list out;
  if (target_url.empty() || !list.is_array()) return out;
  namespace k = net::proxy_keys;
  for (const auto& entry : list) {
    if (!entry.is_object()) {
      say(log, "empty value in proxy dict");
      continue;
    }
    if (!entry.contains(k::type) || !entry[k::type].is_string()) {
      say(log, "proxy dict doesn't have default entry");
      continue;
    }
    const std::string type = entry[k::type];
    if (type == k::type_none) {
      // The empty string stands for a connection without a proxy and holds its place among the
      // others.
      out.emplace_back();
    } else if (type == k::type_auto_config_url) {
      if (!entry.contains(k::auto_config_url) || !entry[k::auto_config_url].is_string()) continue;
      const std::string script_url = entry[k::auto_config_url];
      if (auto nested = run_proxy_script(script_url, target_url, log)) {
        // The nested script's proxies take the place of the entry that named it, ahead of the
        // entries after it.
        auto more = proxies_from_list(*nested, target_url, log);
        out.insert(out.end(), more.begin(), more.end());
      } else {
        say(log, "could not run proxy PAC file: " + script_url);
      }
    } else if (type == k::type_http || type == k::type_https || type == k::type_socks || type == k::type_ftp) {
      if (entry.contains(k::host) && entry[k::host].is_string() && entry.contains(k::port) &&
          entry[k::port].is_number_integer()) {
        // Host "cache" and port 3128 give "cache:3128".
        out.push_back(entry[k::host].get<std::string>() + ":" + std::to_string(entry[k::port].get<long long>()));
      }
    }
  }
  return out;
}

// Failures are told only through the log: the caller gets an empty list for them, as it does when
// nothing is configured.
proxy_list resolve_proxies(const std::string& url, const log_callback& log) {
  proxy_list result;
  const std::string pac_url = read_pac_url();
  // A configured script URL replaces the system settings altogether: they are not consulted even
  // when the script fails.
  if (!pac_url.empty()) {
    if (is_ascii(url) && is_ascii(pac_url)) {
      if (auto list = run_proxy_script(pac_url, url, log)) {
        result = proxies_from_list(*list, url, log);
      } else {
        say(log, "could not run proxy PAC file: " + pac_url);
      }
    } else {
      say(log, "not valid URL to run PAC file");
    }
    return unique_in_order(result);
  }
  auto settings = net::copy_system_proxy_settings();
  if (!settings) {
    say(log, "failed to get system proxy configuration");
    return result;
  }
  if (settings->empty()) return result;
  if (net::url_host(url).empty()) {
    say(log, "provided url is not valid: " + url);
    return result;
  }
  namespace s = net::settings_keys;
  // Settings that hold nothing but the scoped key have no global part to ask, so each interface is
  // asked in turn and the answers are joined. One that fails is skipped.
  if (settings->size() == 1 && settings->contains(s::scoped)) {
    const auto& interfaces = (*settings)[s::scoped];
    if (!interfaces.is_object()) {
      say(log, "can't get SCOPED interfaces");
      return result;
    }
    for (const auto& [name, interface_settings] : interfaces.items()) {
      if (interface_settings.is_null() || interface_settings.empty()) {
        say(log, "can't get interface settings");
        continue;
      }
      auto list = net::copy_proxies_for_url(url, interface_settings);
      if (!list) {
        say(log, "failed to get proxy for url: " + url);
        continue;
      }
      auto more = proxies_from_list(*list, url, log);
      result.insert(result.end(), more.begin(), more.end());
    }
  } else {
    auto list = net::copy_proxies_for_url(url, *settings);
    if (!list) {
      say(log, "failed to get proxy for url: " + url);
    } else {
      result = proxies_from_list(*list, url, log);
    }
  }
  // Interfaces often name the same proxy; one entry of each is kept, so that it is not tried
  // twice.
  return unique_in_order(result);
}

}  // namespace hvx::networking
