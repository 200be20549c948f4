// The machine's proxy settings and the evaluation of proxy auto-configuration
// scripts, in the dictionary shapes the downloader's proxy resolution reads.
// The native source is the proxy environment of the process (http_proxy,
// https_proxy, all_proxy, no_proxy); tests install a source of their own that
// can hold anything, per-interface "__SCOPED__" settings and script URLs
// included. Scripts are run by libpacparser.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hvx::platform::network {

// A settings or proxy dictionary: a JSON object.
using dictionary = nlohmann::json;

// Keys and values of the settings dictionary.
namespace settings_keys {
inline constexpr char http_enable[] = "HTTPEnable";
inline constexpr char http_proxy[] = "HTTPProxy";
inline constexpr char http_port[] = "HTTPPort";
inline constexpr char https_enable[] = "HTTPSEnable";
inline constexpr char https_proxy[] = "HTTPSProxy";
inline constexpr char https_port[] = "HTTPSPort";
inline constexpr char socks_enable[] = "SOCKSEnable";
inline constexpr char socks_proxy[] = "SOCKSProxy";
inline constexpr char socks_port[] = "SOCKSPort";
inline constexpr char ftp_enable[] = "FTPEnable";
inline constexpr char ftp_proxy[] = "FTPProxy";
inline constexpr char ftp_port[] = "FTPPort";
inline constexpr char auto_config_enable[] = "ProxyAutoConfigEnable";
inline constexpr char auto_config_url[] = "ProxyAutoConfigURLString";
// Array of host names, "*.domain" or ".domain" suffixes and literal addresses
// that are reached directly; "*" alone means every host.
inline constexpr char exceptions[] = "ExceptionsList";
// Per-interface settings: an object from interface name to a settings dictionary.
inline constexpr char scoped[] = "__SCOPED__";
}  // namespace settings_keys

// Keys and values of one proxy dictionary of a proxy list.
namespace proxy_keys {
inline constexpr char type[] = "kCFProxyTypeKey";
inline constexpr char host[] = "kCFProxyHostNameKey";
inline constexpr char port[] = "kCFProxyPortNumberKey";  // a number
inline constexpr char auto_config_url[] = "kCFProxyAutoConfigurationURLKey";
inline constexpr char type_none[] = "kCFProxyTypeNone";
inline constexpr char type_http[] = "kCFProxyTypeHTTP";
inline constexpr char type_https[] = "kCFProxyTypeHTTPS";
inline constexpr char type_socks[] = "kCFProxyTypeSOCKS";
inline constexpr char type_ftp[] = "kCFProxyTypeFTP";
inline constexpr char type_auto_config_url[] = "kCFProxyTypeAutoConfigurationURL";
inline constexpr char type_auto_config_script[] = "kCFProxyTypeAutoConfigurationJavaScript";
}  // namespace proxy_keys

using settings_source = std::function<std::optional<dictionary>()>;

// The current settings of the installed source (the native one by default);
// none when the source has none to give.
std::optional<dictionary> copy_system_proxy_settings();
// Replaces the source; an empty function restores the native one.
void set_settings_source(settings_source source);
// The native source: the settings the proxy environment of the process describes.
std::optional<dictionary> settings_from_environment();

// The proxies to try for the URL under the settings, as an array of proxy
// dictionaries: a host in the exceptions gives one direct entry; otherwise the
// auto-configuration script, the proxy of the URL's scheme and the SOCKS proxy
// that are enabled, in that order, or one direct entry when none is. None for
// a URL without scheme and host.
std::optional<dictionary> copy_proxies_for_url(const std::string& url, const dictionary& settings);

// Runs the script's FindProxyForURL for the URL and turns its answer ("PROXY
// h:p; SOCKS h:p; DIRECT", ...) into an array of proxy dictionaries; none when
// the script cannot be parsed or does not answer. One evaluation at a time:
// the script engine keeps global state.
std::optional<dictionary> copy_proxies_for_auto_configuration_script(const std::string& script, const std::string& url);

// The host part of a URL ("scheme://[user@]host[:port]/..."), lower case,
// without brackets for IPv6; empty when there is none.
std::string url_host(const std::string& url);

}  // namespace hvx::platform::network
