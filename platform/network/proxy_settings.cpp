// Proxy settings and proxy scripts; see proxy_settings.h.
#include "platform/network/proxy_settings.h"

#include <pacparser.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace hvx::platform::network {

namespace {

std::mutex source_mutex;
settings_source installed_source;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string environment(const char* lower_name, const char* upper_name) {
  if (const char* v = std::getenv(lower_name); v != nullptr && *v != '\0') return v;
  if (upper_name != nullptr) {
    if (const char* v = std::getenv(upper_name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

struct proxy_address {
  bool socks = false;
  std::string host;
  int port = 0;
};

// "[scheme://][user[:password]@]host[:port][/]"; credentials cannot travel in
// a proxy list and are dropped.
std::optional<proxy_address> parse_proxy_variable(const std::string& value) {
  std::string rest = trim(value);
  std::string scheme = "http";
  if (auto at = rest.find("://"); at != std::string::npos) {
    scheme = lower(rest.substr(0, at));
    rest = rest.substr(at + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  proxy_address address;
  address.socks = scheme.rfind("socks", 0) == 0;
  int default_port = address.socks ? 1080 : scheme == "https" ? 443 : 80;
  std::string port_text;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port_text = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) port_text = rest.substr(colon + 1);
  }
  if (address.host.empty()) return std::nullopt;
  address.port = default_port;
  if (!port_text.empty()) {
    char* end = nullptr;
    long port = std::strtol(port_text.c_str(), &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) return std::nullopt;
    address.port = static_cast<int>(port);
  }
  return address;
}

void set_proxy(dictionary& settings, const char* enable, const char* host, const char* port,
               const proxy_address& address) {
  if (settings.contains(enable)) return;
  settings[enable] = 1;
  settings[host] = address.host;
  settings[port] = address.port;
}

bool enabled(const dictionary& settings, const char* key) {
  if (!settings.contains(key)) return false;
  const auto& v = settings[key];
  return (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() != 0);
}

dictionary proxy_entry(const char* type, const dictionary& settings, const char* host_key, const char* port_key) {
  dictionary entry = {{proxy_keys::type, type}};
  if (settings.contains(host_key) && settings[host_key].is_string()) entry[proxy_keys::host] = settings[host_key];
  if (settings.contains(port_key) && settings[port_key].is_number()) entry[proxy_keys::port] = settings[port_key];
  return entry;
}

dictionary direct() { return {{proxy_keys::type, proxy_keys::type_none}}; }

bool is_exception(const std::string& host, const dictionary& settings) {
  if (!settings.contains(settings_keys::exceptions) || !settings[settings_keys::exceptions].is_array()) return false;
  for (const auto& item : settings[settings_keys::exceptions]) {
    if (!item.is_string()) continue;
    std::string entry = lower(trim(item.get<std::string>()));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
    std::string domain = entry.front() == '.' ? entry.substr(1) : entry;
    if (host == domain) return true;
    std::string suffix = "." + domain;
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

std::string url_scheme(const std::string& url) {
  auto at = url.find("://");
  return at == std::string::npos ? std::string() : lower(url.substr(0, at));
}

// --- scripts ---------------------------------------------------------------------

std::mutex script_mutex;

// pacparser prints its messages to standard error unless given a printer.
int drop_message(const char*, va_list) { return 0; }

dictionary parse_script_answer(const std::string& answer) {
  dictionary list = dictionary::array();
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find(';', start);
    std::string item = trim(answer.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? answer.size() + 1 : end + 1;
    if (item.empty()) continue;
    auto blank = item.find_first_of(" \t");
    std::string keyword = lower(item.substr(0, blank));
    std::string where = blank == std::string::npos ? std::string() : trim(item.substr(blank));
    if (keyword == "direct") {
      list.push_back(direct());
      continue;
    }
    const char* type = nullptr;
    int default_port = 80;
    if (keyword == "proxy" || keyword == "http") {
      type = proxy_keys::type_http;
    } else if (keyword == "https") {
      type = proxy_keys::type_https;
      default_port = 443;
    } else if (keyword == "socks" || keyword == "socks4" || keyword == "socks5") {
      type = proxy_keys::type_socks;
      default_port = 1080;
    } else {
      continue;
    }
    auto address = parse_proxy_variable(where);
    if (!address) continue;
    int port = where.find(':') == std::string::npos ? default_port : address->port;
    list.push_back({{proxy_keys::type, type}, {proxy_keys::host, address->host}, {proxy_keys::port, port}});
  }
  return list;
}

}  // namespace

std::optional<dictionary> settings_from_environment() {
  dictionary settings = dictionary::object();
  namespace k = settings_keys;
  // HTTP_PROXY in upper case is left out as curl leaves it out: a CGI
  // program's environment takes it from a request header.
  if (auto a = parse_proxy_variable(environment("http_proxy", nullptr))) {
    if (a->socks) {
      set_proxy(settings, k::socks_enable, k::socks_proxy, k::socks_port, *a);
    } else {
      set_proxy(settings, k::http_enable, k::http_proxy, k::http_port, *a);
    }
  }
  if (auto a = parse_proxy_variable(environment("https_proxy", "HTTPS_PROXY"))) {
    if (a->socks) {
      set_proxy(settings, k::socks_enable, k::socks_proxy, k::socks_port, *a);
    } else {
      set_proxy(settings, k::https_enable, k::https_proxy, k::https_port, *a);
    }
  }
  if (auto a = parse_proxy_variable(environment("all_proxy", "ALL_PROXY"))) {
    if (a->socks) {
      set_proxy(settings, k::socks_enable, k::socks_proxy, k::socks_port, *a);
    } else {
      set_proxy(settings, k::http_enable, k::http_proxy, k::http_port, *a);
      set_proxy(settings, k::https_enable, k::https_proxy, k::https_port, *a);
    }
  }
  std::string no_proxy = environment("no_proxy", "NO_PROXY");
  if (!no_proxy.empty()) {
    dictionary list = dictionary::array();
    size_t start = 0;
    while (start <= no_proxy.size()) {
      size_t comma = no_proxy.find(',', start);
      std::string entry = trim(no_proxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!entry.empty()) list.push_back(entry);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!list.empty()) settings[k::exceptions] = list;
  }
  return settings;
}

std::optional<dictionary> copy_system_proxy_settings() {
  settings_source source;
  {
    std::lock_guard lock(source_mutex);
    source = installed_source;
  }
  return source ? source() : settings_from_environment();
}

void set_settings_source(settings_source source) {
  std::lock_guard lock(source_mutex);
  installed_source = std::move(source);
}

std::string url_host(const std::string& url) {
  auto at = url.find("://");
  if (at == std::string::npos || at == 0) return {};
  std::string authority = url.substr(at + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto user = authority.rfind('@'); user != std::string::npos) authority = authority.substr(user + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? std::string() : lower(authority.substr(1, close - 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

std::optional<dictionary> copy_proxies_for_url(const std::string& url, const dictionary& settings) {
  const std::string host = url_host(url);
  if (host.empty() || !settings.is_object()) return std::nullopt;
  dictionary list = dictionary::array();
  if (is_exception(host, settings)) {
    list.push_back(direct());
    return list;
  }
  namespace k = settings_keys;
  if (enabled(settings, k::auto_config_enable) && settings.contains(k::auto_config_url)) {
    list.push_back({{proxy_keys::type, proxy_keys::type_auto_config_url},
                    {proxy_keys::auto_config_url, settings[k::auto_config_url]}});
  }
  const std::string scheme = url_scheme(url);
  if (scheme == "http" && enabled(settings, k::http_enable)) {
    list.push_back(proxy_entry(proxy_keys::type_http, settings, k::http_proxy, k::http_port));
  } else if (scheme == "https" && enabled(settings, k::https_enable)) {
    list.push_back(proxy_entry(proxy_keys::type_https, settings, k::https_proxy, k::https_port));
  } else if (scheme == "ftp" && enabled(settings, k::ftp_enable)) {
    list.push_back(proxy_entry(proxy_keys::type_ftp, settings, k::ftp_proxy, k::ftp_port));
  }
  if (enabled(settings, k::socks_enable)) {
    list.push_back(proxy_entry(proxy_keys::type_socks, settings, k::socks_proxy, k::socks_port));
  }
  if (list.empty()) list.push_back(direct());
  return list;
}

std::optional<dictionary> copy_proxies_for_auto_configuration_script(const std::string& script,
                                                                     const std::string& url) {
  const std::string host = url_host(url);
  if (host.empty()) return std::nullopt;
  std::lock_guard lock(script_mutex);
  pacparser_set_error_printer(&drop_message);
  if (pacparser_init() == 0) return std::nullopt;
  std::optional<std::string> answer;
  if (pacparser_parse_pac_string(script.c_str()) != 0) {
    // The answer lives in the engine's memory: copied before the cleanup.
    if (const char* proxy = pacparser_find_proxy(url.c_str(), host.c_str())) answer = proxy;
  }
  pacparser_cleanup();
  if (!answer) return std::nullopt;
  return parse_script_answer(*answer);
}

}  // namespace hvx::platform::network
