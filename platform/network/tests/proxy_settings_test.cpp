// The proxy environment read into settings, the proxies chosen for a URL
// under settings, and proxy scripts run by libpacparser.
#include "platform/network/proxy_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace hvx::platform::network;
using nlohmann::json;

class proxy_environment : public ::testing::Test {
 protected:
  static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  void SetUp() override {
    for (const char* n : names) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
  }
  void TearDown() override {
    for (const char* n : names) ::unsetenv(n);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
    set_settings_source(nullptr);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(proxy_environment, each_variable_becomes_its_settings) {
  EXPECT_EQ(*settings_from_environment(), json::object()) << "no variable: empty settings";

  ::setenv("http_proxy", "http://user:secret@web.proxy:3128/", 1);
  ::setenv("HTTPS_PROXY", "tls.proxy", 1);
  ::setenv("all_proxy", "socks5h://socks.proxy", 1);
  ::setenv("no_proxy", " localhost, .corp.example ,,10.1.2.3", 1);
  json expected = {{"HTTPEnable", 1},  {"HTTPProxy", "web.proxy"},   {"HTTPPort", 3128},
                   {"HTTPSEnable", 1}, {"HTTPSProxy", "tls.proxy"},  {"HTTPSPort", 80},
                   {"SOCKSEnable", 1}, {"SOCKSProxy", "socks.proxy"}, {"SOCKSPort", 1080},
                   {"ExceptionsList", {"localhost", ".corp.example", "10.1.2.3"}}};
  EXPECT_EQ(*settings_from_environment(), expected);

  // HTTP_PROXY in upper case is not read; all_proxy over HTTP fills both schemes.
  for (const char* n : names) ::unsetenv(n);
  ::setenv("HTTP_PROXY", "http://ignored:1", 1);
  ::setenv("ALL_PROXY", "http://both.proxy:8000", 1);
  json both = {{"HTTPEnable", 1},  {"HTTPProxy", "both.proxy"},  {"HTTPPort", 8000},
               {"HTTPSEnable", 1}, {"HTTPSProxy", "both.proxy"}, {"HTTPSPort", 8000}};
  EXPECT_EQ(*settings_from_environment(), both);

  ::setenv("https_proxy", "socks4://[::1]:9050", 1);
  auto socks = *settings_from_environment();
  EXPECT_EQ(socks["SOCKSProxy"], "::1");
  EXPECT_EQ(socks["SOCKSPort"], 9050);
}

TEST_F(proxy_environment, the_installed_source_replaces_the_environment_until_reset) {
  ::setenv("https_proxy", "http://env.proxy:1", 1);
  set_settings_source([] { return std::optional<dictionary>(); });
  EXPECT_FALSE(copy_system_proxy_settings().has_value());
  set_settings_source([] { return std::optional<dictionary>(json{{"__SCOPED__", json::object()}}); });
  EXPECT_TRUE(copy_system_proxy_settings()->contains("__SCOPED__"));
  set_settings_source(nullptr);
  EXPECT_EQ((*copy_system_proxy_settings())["HTTPSProxy"], "env.proxy");
}

TEST(proxies_for_url, settings_give_the_list_in_order) {
  const json all = {{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://pac.example/p.pac"},
                    {"HTTPEnable", 1},            {"HTTPProxy", "web"},   {"HTTPPort", 80},
                    {"HTTPSEnable", 1},           {"HTTPSProxy", "tls"},  {"HTTPSPort", 443},
                    {"SOCKSEnable", true},        {"SOCKSProxy", "sox"},  {"SOCKSPort", 1080},
                    {"ExceptionsList", {"*.local", "intra.example", "*"}}};
  const json none = {{"kCFProxyTypeKey", "kCFProxyTypeNone"}};
  struct row {
    const char* url;
    json settings;
    json expected;
  };
  json no_star = all;
  no_star["ExceptionsList"] = {"*.local", "intra.example"};
  const row rows[] = {
      {"https://updates.example/m", json::object(), {none}},
      {"https://updates.example/m", {{"HTTPEnable", 1}, {"HTTPProxy", "web"}, {"HTTPPort", 80}}, {none}},
      {"https://updates.example/m", {{"HTTPSEnable", 0}, {"HTTPSProxy", "tls"}}, {none}},
      {"https://updates.example/m", all, {none}},
      {"https://host.local/m", no_star, {none}},
      {"https://www.intra.example/m", no_star, {none}},
      {"https://updates.example/m",
       no_star,
       {{{"kCFProxyTypeKey", "kCFProxyTypeAutoConfigurationURL"},
         {"kCFProxyAutoConfigurationURLKey", "http://pac.example/p.pac"}},
        {{"kCFProxyTypeKey", "kCFProxyTypeHTTPS"}, {"kCFProxyHostNameKey", "tls"}, {"kCFProxyPortNumberKey", 443}},
        {{"kCFProxyTypeKey", "kCFProxyTypeSOCKS"}, {"kCFProxyHostNameKey", "sox"}, {"kCFProxyPortNumberKey", 1080}}}},
      {"http://UPDATES.example:8080/m",
       {{"HTTPEnable", 1}, {"HTTPProxy", "web"}, {"HTTPPort", 3128}},
       {{{"kCFProxyTypeKey", "kCFProxyTypeHTTP"}, {"kCFProxyHostNameKey", "web"}, {"kCFProxyPortNumberKey", 3128}}}},
  };
  for (const auto& r : rows) {
    auto list = copy_proxies_for_url(r.url, r.settings);
    ASSERT_TRUE(list.has_value()) << r.url;
    EXPECT_EQ(*list, r.expected) << r.url << " " << r.settings.dump();
  }
  EXPECT_FALSE(copy_proxies_for_url("not a url", all).has_value());
  EXPECT_EQ(url_host("https://user@[fe80::1]:443/x"), "fe80::1");
  EXPECT_EQ(url_host("https://Host.Example:8443?q"), "host.example");
}

TEST(proxy_scripts, answers_become_proxy_dictionaries) {
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == 'direct.example') return 'DIRECT';\n"
      "  if (shExpMatch(url, '*socks*')) return 'SOCKS5 sox.example:1081; SOCKS sox2.example';\n"
      "  return 'PROXY 127.0.0.1:8080; DIRECT';\n"
      "}\n";
  auto list = copy_proxies_for_auto_configuration_script(script, "https://updates.example/m");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (json{{{"kCFProxyTypeKey", "kCFProxyTypeHTTP"},
                          {"kCFProxyHostNameKey", "127.0.0.1"},
                          {"kCFProxyPortNumberKey", 8080}},
                         {{"kCFProxyTypeKey", "kCFProxyTypeNone"}}}));
  EXPECT_EQ(*copy_proxies_for_auto_configuration_script(script, "https://direct.example/"),
            (json{{{"kCFProxyTypeKey", "kCFProxyTypeNone"}}}));
  EXPECT_EQ(*copy_proxies_for_auto_configuration_script(script, "https://x.example/socks"),
            (json{{{"kCFProxyTypeKey", "kCFProxyTypeSOCKS"},
                   {"kCFProxyHostNameKey", "sox.example"},
                   {"kCFProxyPortNumberKey", 1081}},
                  {{"kCFProxyTypeKey", "kCFProxyTypeSOCKS"},
                   {"kCFProxyHostNameKey", "sox2.example"},
                   {"kCFProxyPortNumberKey", 1080}}}));
  EXPECT_FALSE(copy_proxies_for_auto_configuration_script("this is not javascript {", "https://a.example/"));
  EXPECT_FALSE(copy_proxies_for_auto_configuration_script("var x = 1;", "https://a.example/"))
      << "no FindProxyForURL";
}

}  // namespace
