// The installed applications as the application catalog sees them: bundle
// and desktop-entry paths under the Applications folders, their display
// names and their icons.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace hvx {

class app_scan {
public:
    virtual ~app_scan() = default;

    // Ordered by path comparison, component by component.
    virtual std::set<std::filesystem::path> installed_apps() = 0;
    virtual std::string app_name(std::string const& path) = 0;
    // PNG bytes; empty when the application has no icon.
    virtual std::string app_icon(std::string const& path) = 0;

    static std::unique_ptr<app_scan> create();
};

class app_scan_impl : public app_scan {
public:
    std::set<std::filesystem::path> installed_apps() override;
    std::string app_name(std::string const& path) override;
    std::string app_icon(std::string const& path) override;
};

}  // namespace hvx
