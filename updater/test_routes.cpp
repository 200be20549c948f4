// The updater's test-only routes.
#include "updater/test_routes.h"

#include <filesystem>

#include "common/ipc/route_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updater {

namespace {

using hvx::router::request;

}  // namespace

// Registers two echo routes that share one handler, and a silent route whose handler parks its
// request in unanswered_ and returns without completing it. Handler and destructor share that list
// under mutex_, and the destructor completes what it finds there as CANCELLED.
test_routes::test_routes() {
    auto echo = [](std::shared_ptr<request> r) {
        hvx::protocol::util::StringValue value;
        r->get_payload(value);
        return r->complete_success(value);
    };
    add_get(echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_get(internal_echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_get(silent_path, [this](std::shared_ptr<request> r) {
        std::lock_guard guard(mutex_);
        unanswered_.push_back(std::move(r));
        return 0;
    }, nullptr);
}

test_routes::~test_routes() {
    std::vector<std::shared_ptr<request>> open;
    {
        std::lock_guard guard(mutex_);
        // Moved to a local list so that the requests are completed after mutex_ is released.
        open.swap(unanswered_);
    }
    remove_routes();
    for (auto const& r : open) r->complete(hvx::protocol::Result::CANCELLED, hvx::router::texts::cancelled);
}

}  // namespace hvx::updater
