// Action type 6: opens an application (by bundle identifier or path), a file
// or folder with its application, or a URL with the default application or a
// named one. Everything is handed to the workspace as separate arguments,
// never through a shell.
#pragma once

#include "agent/actions/action_executor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hvx::action_engine {

class app_launch_executor : public action_executor {
public:
    // The options bits of launchApplication.
    static constexpr std::uint32_t adds_to_recent_items = 1u << 1;
    static constexpr std::uint32_t prompts_user_if_needed = 1u << 2;

    std::int32_t type() const override { return app_launch_action; }
    bool perform(action_params const& params) override;

    // The first argument names the target, the others are its launch
    // arguments. True once the launch is dispatched; its outcome is not waited for.
    static bool launchApplication(std::vector<std::string> const& arguments, std::uint32_t options);
    // The URL, then optionally the application to open it and that
    // application's launch arguments. True when the desktop took the request.
    static bool openUrl(std::vector<std::string> const& arguments);
};

// Action type 10: the user interface's webcam preview, by broadcast.
class external_executor : public action_executor {
public:
    static constexpr char const* preview_paths[] = {"/rerazu_preview/show", "/rerazu_preview/hide",
                                                   "/rerazu_preview/close"};

    std::int32_t type() const override { return external_action; }
    bool perform(action_params const& params) override;
};

}  // namespace hvx::action_engine
