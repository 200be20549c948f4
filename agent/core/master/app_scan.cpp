// Listing installed applications; see app_scan.h.
#include "agent/core/master/app_scan.h"

#include "common/util/log.h"
#include "common/util/system_info.h"
#include "platform/apps/app_bundle.h"
#include "platform/apps/workspace.h"

namespace hvx {
namespace {

namespace apps = hvx::platform::apps;

constexpr char utilities_folder[] = "Utilities";
// Some suites install their applications one folder deeper.
constexpr char nested_folder_prefix[] = "Adobe";
// The icon image taken is the first at least this wide, else the largest.
constexpr std::uint32_t wanted_icon_width = 256;

bool is_application(std::filesystem::path const& path) {
    switch (apps::kind_of(path)) {
    case apps::app_kind::bundle:
        return true;
    case apps::app_kind::desktop_entry:
        return apps::is_application_entry(apps::read_desktop_entry(path));
    case apps::app_kind::none:
        break;
    }
    return false;
}

bool is_nested_folder(std::filesystem::path const& path) {
    std::error_code ec;
    return path.filename().string().starts_with(nested_folder_prefix) && std::filesystem::is_directory(path, ec);
}

}  // namespace

std::unique_ptr<app_scan> app_scan::create() { return std::make_unique<app_scan_impl>(); }

std::set<std::filesystem::path> app_scan_impl::installed_apps() {
    std::set<std::filesystem::path> found;
    for (auto const& folder : apps::application_folders()) {
        for (auto const& listed : {folder, folder / utilities_folder}) {
            for (auto const& entry : apps::list_folder(listed)) {
                if (is_application(entry)) {
                    found.insert(entry);
                    continue;
                }
                if (!is_nested_folder(entry)) continue;
                for (auto const& nested : apps::list_folder(entry)) {
                    if (!is_application(nested)) continue;
                    found.insert(nested);
                    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Nested app found: %s\n", nested.c_str());
                }
            }
        }
    }
    return found;
}

std::string app_scan_impl::app_name(std::string const& path) {
    std::filesystem::path const app(path);
    std::string const stem = app.stem().string();
    if (apps::kind_of(app) == apps::app_kind::desktop_entry) {
        auto const entry = apps::read_desktop_entry(app);
        std::string const name = apps::localized_name(entry, hvx::util::preferred_languages());
        return name.empty() ? stem : name;
    }
    // A bundle renamed on disk is shown under its file name; one whose own
    // name matches its file name shows its display name.
    auto const info = apps::read_info_dictionary(app);
    auto const display = info.find("CFBundleDisplayName");
    auto const name = info.find("CFBundleName");
    if (display != info.end() && display->second == stem) return display->second;
    if (name != info.end() && name->second == stem) {
        if (display != info.end() && !display->second.empty()) return display->second;
        if (!name->second.empty()) return name->second;
    }
    return stem;
}

std::string app_scan_impl::app_icon(std::string const& path) {
    auto images = apps::workspace::shared().icon_for_file(path);
    // Smallest first: keep dropping from the small end until an image is wide
    // enough, then from the large end.
    while (images.size() >= 2) {
        if (images.front().width >= wanted_icon_width) {
            images.pop_back();
        } else {
            images.erase(images.begin());
        }
    }
    return images.empty() ? std::string() : images.front().png;
}

}  // namespace hvx
