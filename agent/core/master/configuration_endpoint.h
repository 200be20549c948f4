// The user interface's view of the agent's key/value parameters: feature
// flags, the administrator's settings (read-only), settings.json (read and
// written) and the built-in update-source defaults.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ipc/endpoint_base.h"
#include "proto/hvx/protocol/settings.pb.h"

namespace hvx::master {

namespace paths {
inline constexpr char configuration[] = "/configuration";
inline constexpr char configuration_parameter[] = "/configuration/parameter";
}  // namespace paths

// A stored JSON value as a KeyValue of that key: booleans, floating-point and
// integer numbers and strings as themselves, objects and arrays as compact
// JSON text; anything else (a missing key) as no value.
hvx::protocol::settings::KeyValue to_key_value(std::string const& key, nlohmann::json const& value);

class configuration_endpoint : public hvx::router::endpoint_base {
public:
    configuration_endpoint();

private:
    hvx::router::request::status on_parameter(std::shared_ptr<hvx::router::request> r);
    hvx::router::request::status on_configuration(std::shared_ptr<hvx::router::request> r);

    hvx::router::request::status get_parameter(std::shared_ptr<hvx::router::request> const& r, std::string const& key);
    hvx::router::request::status set_parameter(std::shared_ptr<hvx::router::request> const& r, std::string const& key,
                                               hvx::protocol::settings::KeyValue const& value);
    hvx::router::request::status remove_parameter(std::shared_ptr<hvx::router::request> const& r,
                                                  std::string const& key, std::string const& received_key);
};

}  // namespace hvx::master
