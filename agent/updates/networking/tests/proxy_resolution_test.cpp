// Proxy resolution: the administrator's script address file, proxy scripts
// fetched from the test server and run by libpacparser, the machine's settings
// (a test source, and the real proxy environment), and downloads through a
// real tinyproxy.
#include "agent/updates/networking/proxy_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/updates/networking/tests/networking_test_support.h"
#include "common/util/paths.h"

namespace {

using hvx::networking::downloader;
using hvx::networking::proxy_list;
using hvx::update_testing::response;
using hvx::update_testing::tiny_proxy;
using namespace hvx::networking;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string script_answering(const std::string& answer) {
  return "function FindProxyForURL(url, host) { return '" + answer + "'; }\n";
}

class proxies : public hvx::networking_testing::networking_test {
 protected:
  void SetUp() override {
    networking_test::SetUp();
    proxy_script_timing t;
    t.retry_pause = 10ms;
    t.now = [this] { return clock_; };
    set_proxy_script_timing(t);
  }

  void write_pac_url_file(const std::string& text) {
    hvx::testing::write_file(hvx::util::paths::shared_data_folder() / pac_url_file, text);
    forget_pac_url();
  }
  void serve_script(const std::string& path, const std::string& answer) {
    server().script(path, {{200, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script_answering(answer)}});
  }
  std::vector<std::string> collected_;
  log_callback collect = [this](const std::string& m) { collected_.push_back(m); };
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

TEST_F(proxies, the_address_file_gives_its_first_line_without_blanks) {
  write_pac_url_file(" \t https://127.0.0.1:9/proxy.pac \t\r\nhttps://second.example/other.pac\n");
  EXPECT_EQ(read_pac_url(), "https://127.0.0.1:9/proxy.pac");
  const std::string address = "http://a.example/p";
  write_pac_url_file(std::string(1024 * 1024 - address.size(), ' ') + address);
  EXPECT_EQ(read_pac_url(), address) << "exactly 1 MiB is still read";
  write_pac_url_file(std::string(1024 * 1024 - address.size() + 1, ' ') + address);
  EXPECT_EQ(read_pac_url(), "") << "a file over 1 MiB gives no address";
  std::filesystem::remove(hvx::util::paths::shared_data_folder() / pac_url_file);
  forget_pac_url();
  EXPECT_EQ(read_pac_url(), "");
}

TEST_F(proxies, a_download_follows_the_script_through_tinyproxy_and_goes_direct_when_it_is_gone) {
  tiny_proxy proxy(root() / "proxy");
  ASSERT_TRUE(proxy.started());
  const std::string via = "127.0.0.1:" + std::to_string(proxy.port());
  serve_script("/proxy.pac", "PROXY " + via + "; DIRECT");
  write_pac_url_file("  \t" + server().url("/proxy.pac") + "\t  \nignored line\n");
  server().script("/manifest", {{200, {}, "through the proxy"}});

  downloader::timing t;
  t.retry_waits = {30s, 30s, 30s};
  downloader d(t);
  downloader::config c;
  c.url = server().url("/manifest");
  auto result = d.download_to_memory_sync(c);
  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(result.content, "through the proxy");
  EXPECT_TRUE(logged("Using proxy: " + via));
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server().port())), std::string::npos)
      << proxy.log();
  EXPECT_NE(result.headers.find("200 Connection established"), std::string::npos)
      << "the tunnel's answer comes first: " << result.headers;

  proxy.stop();
  auto start = std::chrono::steady_clock::now();
  result = d.download_to_memory_sync(c);
  EXPECT_EQ(result.code, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the direct entry is tried at once, without a wait";
  EXPECT_TRUE(logged("CURL failure [" + c.url + "] error [7] attempt [1]"));
  EXPECT_EQ(server().requests("/manifest").size(), 2u);
}

TEST_F(proxies, with_a_script_address_the_system_settings_are_not_read) {
  json settings = {{"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 1}};
  hvx::platform::network::set_settings_source([settings] { return std::optional(settings); });
  EXPECT_THAT(resolve_proxies("https://updates.example/m", collect), ElementsAre("127.0.0.1:1"));
  serve_script("/direct.pac", "DIRECT");
  write_pac_url_file(server().url("/direct.pac"));
  EXPECT_THAT(resolve_proxies("https://updates.example/m", collect), ElementsAre(""));
  EXPECT_THAT(resolve_proxies("https://updates.example/\xC3\xA9", collect), IsEmpty());
  EXPECT_THAT(collected_, ElementsAre("not valid URL to run PAC file"));
}

TEST_F(proxies, system_settings_give_proxies_in_order_once_each) {
  auto https_proxy = [](const char* host, int port) {
    return json{{"HTTPSEnable", 1}, {"HTTPSProxy", host}, {"HTTPSPort", port}};
  };
  struct row {
    const char* what;
    std::optional<json> settings;
    proxy_list expected;
    std::vector<std::string> messages;
  };
  const row rows[] = {
      {"no settings", std::nullopt, {}, {"failed to get system proxy configuration"}},
      {"empty settings", json::object(), {}, {}},
      {"two interfaces, one proxy",
       json{{"__SCOPED__", {{"en0", https_proxy("web.proxy", 8080)}, {"en1", https_proxy("web.proxy", 8080)}}}},
       {"web.proxy:8080"},
       {}},
      {"an interface without settings",
       json{{"__SCOPED__", {{"en0", nullptr}, {"en1", https_proxy("b.proxy", 1)}}}},
       {"b.proxy:1"},
       {"can't get interface settings"}},
      {"scoped settings that are no dictionary", json{{"__SCOPED__", "en0"}}, {}, {"can't get SCOPED interfaces"}},
      {"SOCKS without scheme", json{{"SOCKSEnable", 1}, {"SOCKSProxy", "sox"}, {"SOCKSPort", 1080}}, {"sox:1080"}, {}},
      {"exception", json{{"HTTPSEnable", 1}, {"HTTPSProxy", "p"}, {"HTTPSPort", 3}, {"ExceptionsList", {".example"}}},
       {""},
       {}},
  };
  for (const auto& r : rows) {
    collected_.clear();
    auto settings = r.settings;
    hvx::platform::network::set_settings_source([settings] { return settings; });
    EXPECT_EQ(resolve_proxies("https://updates.example/m", collect), r.expected) << r.what;
    EXPECT_EQ(collected_, r.messages) << r.what;
  }
  hvx::platform::network::set_settings_source([] { return std::optional(json{{"HTTPEnable", 1}}); });
  collected_.clear();
  EXPECT_THAT(resolve_proxies("no url", collect), IsEmpty());
  EXPECT_THAT(collected_, ElementsAre("provided url is not valid: no url"));
}

TEST_F(proxies, proxy_lists_become_host_and_port_entries) {
  json list = json::array({nullptr,
                           {{"kCFProxyHostNameKey", "x"}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeHTTP"}, {"kCFProxyHostNameKey", "web"},
                            {"kCFProxyPortNumberKey", 8080}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeNone"}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeSOCKS"}, {"kCFProxyHostNameKey", "sox"},
                            {"kCFProxyPortNumberKey", 1080}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeFTP"}, {"kCFProxyHostNameKey", "no port"}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeAutoConfigurationJavaScript"}},
                           {{"kCFProxyTypeKey", "kCFProxyTypeAutoConfigurationURL"}}});
  EXPECT_THAT(proxies_from_list(list, "https://a.example/", collect), ElementsAre("web:8080", "", "sox:1080"));
  EXPECT_THAT(collected_, ElementsAre("empty value in proxy dict", "proxy dict doesn't have default entry"));
  EXPECT_THAT(proxies_from_list(list, "", collect), IsEmpty());
  EXPECT_THAT(unique_in_order({"b:1", "", "a:2", "b:1", ""}), ElementsAre("b:1", "", "a:2"));
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("https://a.example/\x7f"));
  EXPECT_FALSE(is_ascii("https://a.example/\x80"));
}

TEST_F(proxies, a_script_named_by_the_settings_is_run_in_its_place) {
  serve_script("/nested.pac", "PROXY 127.0.0.1:8080; DIRECT");
  json settings = {{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", server().url("/nested.pac")},
                   {"HTTPSEnable", 1}, {"HTTPSProxy", "after"}, {"HTTPSPort", 3}};
  hvx::platform::network::set_settings_source([settings] { return std::optional(settings); });
  EXPECT_THAT(resolve_proxies("https://updates.example/m", collect), ElementsAre("127.0.0.1:8080", "", "after:3"));
  EXPECT_THAT(collected_, IsEmpty());
}

TEST_F(proxies, script_fetches_are_tried_three_times_and_bypass_the_cache_once_a_minute) {
  // The first retry of the process bypasses the cache.
  server().script("/first.pac", {{404}, {200, {}, script_answering("DIRECT")}});
  EXPECT_TRUE(run_proxy_script(server().url("/first.pac"), "https://a.example/", collect).has_value());
  auto first = server().requests("/first.pac");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].header("Cache-Control"), "");
  EXPECT_EQ(first[1].header("Cache-Control"), "no-cache");
  EXPECT_THAT(collected_, ElementsAre("downloading PAC file failed with status code: 404"));

  // Within 60 s of that bypass the retries may use the cache.
  clock_ += 60s;
  server().script("/second.pac", {{500}, {500}, {200, {}, script_answering("DIRECT")}});
  EXPECT_TRUE(run_proxy_script(server().url("/second.pac"), "https://a.example/", collect).has_value());
  auto second = server().requests("/second.pac");
  ASSERT_EQ(second.size(), 3u);
  for (const auto& r : second) EXPECT_EQ(r.header("Cache-Control"), "");

  clock_ += 1s;
  server().script("/third.pac", {{500}, {200, {}, script_answering("DIRECT")}});
  EXPECT_TRUE(run_proxy_script(server().url("/third.pac"), "https://a.example/", collect).has_value());
  auto third = server().requests("/third.pac");
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[1].header("Cache-Control"), "no-cache") << "61 s after the last bypass";

  // A script already fetched is answered from the cache when no bypass is due.
  EXPECT_TRUE(run_proxy_script(server().url("/third.pac"), "https://a.example/", collect).has_value());
  EXPECT_EQ(server().requests("/third.pac").size(), 2u);
}

TEST_F(proxies, scripts_that_cannot_be_had_or_run_contribute_nothing) {
  collected_.clear();
  server().script("/gone.pac", {{404}});
  EXPECT_FALSE(run_proxy_script(server().url("/gone.pac"), "https://a.example/", collect).has_value());
  EXPECT_EQ(server().requests("/gone.pac").size(), 3u);
  EXPECT_EQ(collected_.size(), 3u);

  collected_.clear();
  server().script("/empty.pac", {{200, {}, ""}});
  EXPECT_FALSE(run_proxy_script(server().url("/empty.pac"), "https://a.example/", collect).has_value());
  EXPECT_THAT(collected_, ElementsAre("downloading PAC file failed for file size: 0"));

  collected_.clear();
  server().script("/large.pac", {{200, {}, std::string(0xFFFFF + 1, ' ')}});
  EXPECT_FALSE(run_proxy_script(server().url("/large.pac"), "https://a.example/", collect).has_value());
  EXPECT_THAT(collected_, ElementsAre("downloading PAC file failed for file size: 1048576"));

  collected_.clear();
  server().script("/broken.pac", {{200, {}, "function FindProxyForURL( {"}});
  EXPECT_FALSE(run_proxy_script(server().url("/broken.pac"), "https://a.example/", collect).has_value());
  EXPECT_FALSE(run_proxy_script("", "https://a.example/", collect).has_value());
  EXPECT_EQ(collected_.back(), "no parameters to run PAC file");

  collected_.clear();
  const std::string refused = "https://127.0.0.1:" + std::to_string(hvx::update_testing::free_port()) + "/p.pac";
  write_pac_url_file(refused);
  EXPECT_THAT(resolve_proxies("https://a.example/", collect), IsEmpty());
  ASSERT_EQ(collected_.size(), 4u);
  EXPECT_THAT(collected_[0], ::testing::StartsWith("downloading PAC file failed with status code: 0, error message: "));
  EXPECT_EQ(collected_[3], "could not run proxy PAC file: " + refused);
}

class proxy_variables : public proxies {
 protected:
  void SetUp() override {
    proxies::SetUp();
    hvx::platform::network::set_settings_source(nullptr);
    for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                          "NO_PROXY"}) {
      ::unsetenv(n);
    }
  }
  void TearDown() override {
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    proxies::TearDown();
  }
};

TEST_F(proxy_variables, libcurl_takes_no_proxy_from_the_environment_by_itself) {
  // The settings say direct; the environment names a proxy that refuses.
  hvx::platform::network::set_settings_source(
      [] { return std::optional<hvx::platform::network::dictionary>(json::object()); });
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(hvx::update_testing::free_port())).c_str(), 1);
  server().script("/m", {{200, {}, "direct"}});
  downloader d(quick());
  downloader::config c;
  c.url = server().url("/m");
  auto result = d.download_to_memory_sync(c);
  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(result.content, "direct");
  EXPECT_FALSE(logged("CURL failure [" + c.url + "] error [7] attempt [1]"));
}

TEST_F(proxy_variables, the_proxy_environment_sends_downloads_through_tinyproxy_unless_excepted) {
  tiny_proxy proxy(root() / "proxy");
  ASSERT_TRUE(proxy.started());
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  server().script("/m", {{200, {}, "ok"}});
  downloader d(quick());
  downloader::config c;
  c.url = server().url("/m");
  EXPECT_EQ(d.download_to_memory_sync(c).code, 200);
  EXPECT_TRUE(logged("Using proxy: 127.0.0.1:" + std::to_string(proxy.port())));
  // The proxy writes its log on its own time, and goes on writing about a
  // tunnel after it closed: count the tunnels it opened, once it has told of one.
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server().port());
  auto tunnels = [&] {
    const std::string log = proxy.log();
    size_t count = 0;
    for (auto at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(hvx::testing::eventually([&] { return tunnels() == 1; }));

  ::setenv("no_proxy", "localhost,127.0.0.1", 1);
  EXPECT_EQ(d.download_to_memory_sync(c).code, 200);
  EXPECT_EQ(tunnels(), 1u) << "an excepted host is reached directly";
}

}  // namespace
