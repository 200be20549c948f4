// Which release-notes addresses may receive the update service's access key:
// https addresses on the update hosts this machine is configured for.
#pragma once

#include <set>
#include <string>

namespace hvx::master {

// "host" or "host:port" of an https address, lower case, the default port
// dropped; empty for any other address or one with user information.
std::string https_authority(std::string const& url);

// The deployed update host and the hosts of the configured application and
// firmware manifest addresses.
std::set<std::string> update_service_authorities();

bool is_update_service_url(std::string const& url);

}  // namespace hvx::master
