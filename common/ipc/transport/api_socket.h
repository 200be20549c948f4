// Where the agent's API socket lives: "tessle15" in the user data folder. The
// agent's active core, the socket's own tests and cadro-api-client all name it
// from here.
#pragma once

#include <filesystem>

#include "common/util/paths.h"

namespace hvx::ipc {

inline constexpr const char* api_socket_name = "tessle15";

inline std::filesystem::path api_socket_path() { return hvx::util::paths::user_data_folder() / api_socket_name; }

}  // namespace hvx::ipc
