// Launches through the workspace, and the webcam-preview broadcasts.
#include "agent/actions/executors/app_launch_executor.h"

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "platform/apps/app_bundle.h"
#include "platform/apps/system_apps.h"
#include "platform/apps/workspace.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

namespace hvx::action_engine {
namespace {

namespace apps = hvx::platform::apps;

// An application by bundle identifier: the installed one, else the desktop's
// stand-in for a system application.
std::filesystem::path application_by_identifier(std::string const& identifier) {
    // Either lookup may come up empty, and so may the result. The callers take that as a sign to
    // try the same text as a path.
    auto app = apps::workspace::shared().application_for_identifier(identifier);
    if (app.empty()) app = apps::system_application(identifier);
    return app;
}

bool is_application(std::filesystem::path const& path) {
    // The error_code overload keeps exists from throwing. A path that cannot be examined counts as
    // no application, just like one that is not there.
    std::error_code ec;
    return apps::kind_of(path) != apps::app_kind::none && std::filesystem::exists(path, ec);
}

// Starts the application and waits for the desktop's answer.
std::string open_and_wait(std::filesystem::path const& app, apps::open_request const& request) {
    // The promise is shared with the callback because the answer may come after the wait below has
    // given up. The callback's copy keeps it alive, so a late set_value still has somewhere to
    // write.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto future = answered->get_future();
    apps::workspace::shared().open_application(app, request, [answered](std::string const& error) {
        answered->set_value(error);
    });
    // An empty string means success to the caller, so running out of the ten seconds has to return
    // a text of its own.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer from the desktop";
    return future.get();
}

}  // namespace

bool app_launch_executor::perform(action_params const& params) {
    auto const* record = accept<launch_params>(params);
    if (!record) return false;
    switch (record->kind) {
        case launch_params::application:
        case launch_params::file:
        case launch_params::folder:
            // The three kinds take one path because launchApplication works out from the target
            // itself whether it is an application or something to open with one.
            return launchApplication(record->arguments, 0);
        case launch_params::url:
            return openUrl(record->arguments);
        default:
            return false;
    }
}

bool app_launch_executor::launchApplication(std::vector<std::string> const& arguments, std::uint32_t) {
    if (arguments.empty()) {
        hvx::util::log_error("[launchApplication] args are missing\n");
        return false;
    }
    std::string const& target = arguments.front();
    apps::open_request request;
    // The target itself is not passed on: {"app", "-a", "-b"} launches app with -a and -b.
    if (arguments.size() >= 2) request.arguments.assign(arguments.begin() + 1, arguments.end());

    // Options (recent items, prompting) have no meaning on this desktop.
    std::filesystem::path app = application_by_identifier(target);
    std::filesystem::path const path = app.empty() ? std::filesystem::path(target) : app;
    // This is reached only with an empty target that also resolved to no application, since any
    // other target gives a non-empty path.
    if (path.empty()) {
        hvx::util::log_error("[launchApplication] app '%s' is missing\n", target.c_str());
        return false;
    }
    // Three cases meet here. A resolved identifier leaves app as it is, a path to an application
    // becomes app itself, and any other path is treated as a document for its handler.
    if (app.empty() && !is_application(path)) {
        // A document or folder opens with its default application. A path
        // that is neither fails in the workspace later, unreported, as any
        // launch does.
        auto handler = apps::workspace::shared().default_application(path.string());
        // With a handler, the path becomes the document and the handler the application. Without
        // one, the path itself is launched and no document is listed.
        if (!handler.empty()) request.documents.push_back(path.string());
        app = handler.empty() ? path : handler;
    } else if (app.empty()) {
        app = path;
    }
    if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("[launchApplication] openApplicationAtURL(%s) dispatched\n", path.c_str());
    }
    // The callback captures the target by value because it can run after this method has returned
    // and its arguments are gone. It only logs, as the result has already been given.
    apps::workspace::shared().open_application(app, request, [target](std::string const& error) {
        if (!error.empty() && hvx::util::log_debug_enabled()) {
            hvx::util::log_debug("[launchApplication] %s did not start: %s\n", target.c_str(), error.c_str());
        }
    });
    return true;
}

bool app_launch_executor::openUrl(std::vector<std::string> const& arguments) {
    if (arguments.empty() || arguments.front().empty()) {
        hvx::util::log_error("[openUrl] Wrong parameters!\n");
        return false;
    }
    std::string const& url = arguments.front();
    apps::open_request request;
    request.documents.push_back(url);
    std::filesystem::path app;
    // The default application is looked up only when none was named. A named one that cannot be
    // found leaves app empty, and the call fails instead of falling back to the default.
    if (arguments.size() == 1) {
        app = apps::workspace::shared().default_application(url);
    } else {
        app = application_by_identifier(arguments[1]);
        // The second argument is tried as a bundle identifier first, then as the path of an
        // existing application.
        if (app.empty() && is_application(arguments[1])) app = arguments[1];
        // With exactly two arguments this range is empty, so the application gets the URL and no
        // launch arguments.
        request.arguments.assign(arguments.begin() + 2, arguments.end());
    }
    // Unlike launchApplication, this blocks the caller until the desktop answers, for up to ten
    // seconds.
    std::string const error = app.empty() ? "no application opens it" : open_and_wait(app, request);
    if (!error.empty()) {
        hvx::util::log_error("[openUrl] %s cannot be opened: %s\n", url.c_str(), error.c_str());
        return false;
    }
    hvx::util::log_info("[openUrl] %s opened with %s\n", url.c_str(), app.c_str());
    return true;
}

bool external_executor::perform(action_params const& params) {
    auto const* record = accept<external_params>(params);
    // The command is used as an index into the three preview_paths, so it must lie between 0 and
    // 2. Command 1, for example, broadcasts "/rerazu_preview/hide".
    if (!record || record->command < 0 || record->command > 2) return false;
    hvx::router::broadcast(preview_paths[record->command]);
    return true;
}

}  // namespace hvx::action_engine
