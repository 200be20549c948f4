// The updater's test-only routes.
#include "updater/test_routes.h"

#include "common/ipc/route_paths.h"
#include "updater/verified_copy.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updater {

using hvx::router::request;

test_routes::test_routes() {
    auto echo = [](std::shared_ptr<request> r) {
        hvx::protocol::util::StringValue value;
        r->get_payload(value);
        return r->complete_success(value);
    };
    add_get(echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_get(internal_echo_path, echo, std::make_shared<hvx::protocol::util::StringValue>());
    add_set(copy_file_path, [](std::shared_ptr<request> r) {
        hvx::protocol::util::Transfer transfer;
        if (!r->get_payload(transfer)) {
            return r->complete(hvx::protocol::Result::INVALID_ARG, hvx::elevated::copy_texts::wrong_format);
        }
        auto outcome = hvx::elevated::copy_verified_file(transfer);
        if (outcome.code != hvx::protocol::Result::SUCCESS) return r->complete(outcome.code, outcome.text);
        return r->complete_success();
    }, std::make_shared<hvx::protocol::util::Transfer>());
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
        open.swap(unanswered_);
    }
    for (auto const& r : open) r->complete(hvx::protocol::Result::CANCELLED, hvx::router::texts::cancelled);
}

}  // namespace hvx::updater
