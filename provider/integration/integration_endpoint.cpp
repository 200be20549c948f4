// The integration endpoint; see integration_endpoint.h.
#include "provider/integration/integration_endpoint.h"

#include "agent/actions/input/input_generator.h"
#include "common/ipc/integration_paths.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "proto/hvx/protocol/util.pb.h"

#include <string>
#include <vector>

namespace hvx::provider {

integration_endpoint::integration_endpoint(std::filesystem::path const& library_path) {
    library = load_library(library_path.string());
    if (!library) return;
    auto binding = std::make_unique<integration_api>();
    binding->integration_init =
        reinterpret_cast<integration_api::init_function>(bind_symbol(library, "integration_init"));
    if (binding->integration_init == nullptr) return;
    binding->integration_deinit =
        reinterpret_cast<integration_api::deinit_function>(bind_symbol(library, "integration_deinit"));
    if (binding->integration_deinit == nullptr) return;
    api = std::move(binding);
    api->integration_init(hvx::util::log_manager::instance(), hvx::router::router::instance(),
                          hvx::util::main_runloop::instance(), hvx::features::instance());
    add_set(hvx::integration_paths::generate_input, member_handler(&integration_endpoint::on_generate_input),
            std::make_shared<hvx::protocol::util::Input>());
}

integration_endpoint::~integration_endpoint() {
    if (api) api->integration_deinit();
    api.reset();
    library.reset();
    remove_routes();
}

integration_endpoint::status integration_endpoint::on_generate_input(request_ptr r) {
    hvx::protocol::util::Input input;
    if (!r->get_payload(input)) return r->complete(hvx::protocol::Result::INVALID_ARG, "Input wrong format");
    std::vector<std::string> const keys(input.keys().begin(), input.keys().end());
    bool const generated = [&] {
        auto generator = hvx::util::input::InputGenerator::create();
        return generator->generate_keys(keys, input.pressed());
    }();
    if (!generated) return r->complete(hvx::protocol::Result::FAULTED, "Failed to generate input");
    return r->complete_success();
}

}  // namespace hvx::provider
