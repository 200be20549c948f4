// Opening the sibling applications; see sibling_apps.h.
#include "agent/core/master/sibling_apps.h"

#include <future>
#include <map>

#include "common/util/log.h"
#include "platform/apps/workspace.h"

namespace hvx {

std::string sibling_apps::bundle_identifier(std::string const& product) {
    static std::map<std::string, std::string> const identifiers{
        {sibling_products::zintra, "com.hvx.zintra.app"},
        {sibling_products::flexor_plus, "com.hvx.flexorplus"},
    };
    auto const it = identifiers.find(product);
    return it == identifiers.end() ? std::string() : it->second;
}

bool sibling_apps::open(std::string const& product) const {
    std::string const identifier = bundle_identifier(product);
    if (identifier.empty()) {
        hvx::util::log_error("[app open] unknown id\n");
        return false;
    }
    auto& workspace = hvx::platform::apps::workspace::shared();
    auto const app = workspace.application_for_identifier(identifier);
    if (app.empty()) {
        hvx::util::log_error("[app open] URLForApplicationWithBundleIdentifier failure\n");
        return false;
    }
    auto result = std::make_shared<std::promise<bool>>();
    auto answered = result->get_future();
    workspace.open_application(app, [result](std::string const& error) {
        if (!error.empty()) {
            hvx::util::log_error("[app open] openApplicationAtURL failure [%s]\n", error.c_str());
            result->set_value(false);
            return;
        }
        hvx::util::log_info("[app open] openApplicationAtURL success\n");
        result->set_value(true);
    });
    return answered.get();
}

}  // namespace hvx
