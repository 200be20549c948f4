// Release-notes addresses; see release_notes_source.h.
#include "agent/core/master/release_notes_source.h"

#include "common/util/deployment.h"
#include "common/util/strings.h"
#include "common/util/update_source.h"

namespace hvx::master {
namespace {

constexpr char https_scheme[] = "https://";
constexpr char default_port_suffix[] = ":443";

}  // namespace

std::string https_authority(std::string const& url) {
    for (unsigned char c : url) {
        if (c <= ' ' || c == 0x7F) return {};
    }
    std::string const lower = hvx::util::to_lower(url);
    if (!lower.starts_with(https_scheme)) return {};
    std::string authority = lower.substr(sizeof(https_scheme) - 1);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (authority.empty() || authority.find('@') != std::string::npos) return {};
    if (authority.ends_with(default_port_suffix)) authority.resize(authority.size() - (sizeof(default_port_suffix) - 1));
    if (authority.empty() || authority.front() == ':') return {};
    return authority;
}

std::set<std::string> update_service_authorities() {
    std::set<std::string> hosts;
    auto const deployed = hvx::util::deployment::service_setting(hvx::util::deployment::update_service_host);
    if (deployed.is_string()) {
        auto const host = https_authority(https_scheme + deployed.get<std::string>());
        if (!host.empty()) hosts.insert(host);
    }
    for (auto const& source : {hvx::util::update_source::application(), hvx::util::update_source::firmware()}) {
        auto const host = https_authority(source.manifest_url(""));
        if (!host.empty()) hosts.insert(host);
    }
    return hosts;
}

bool is_update_service_url(std::string const& url) {
    auto const authority = https_authority(url);
    return !authority.empty() && update_service_authorities().count(authority) != 0;
}

}  // namespace hvx::master
