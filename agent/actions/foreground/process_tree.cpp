// The process tree.
#include "agent/actions/foreground/process_tree.h"

#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/application.pb.h"

namespace hvx::input_tracker {

process_tree::process_tree(std::function<void()> on_change) : on_change_(std::move(on_change)) {
    if (!on_change_) return;
    hvx::protocol::application::ProcessTree tree;
    auto request = hvx::router::get(tree_path);
    if (!request || !request->wait() || !request->get_payload(tree)) {
        hvx::util::log_error("[process_tree] tree not available\n");
    } else {
        std::lock_guard lock(mutex_);
        for (auto const& chain : tree.chains()) {
            chains_[chain.pid()] = std::vector<std::string>(chain.paths().begin(), chain.paths().end());
        }
    }
    add_subscribe(chain_path, member_handler(&process_tree::on_process_chain));
}

process_tree::~process_tree() { remove_routes(); }

hvx::router::request::status process_tree::on_process_chain(std::shared_ptr<hvx::router::request> r) {
    hvx::protocol::application::ProcessChain chain;
    if (!r->get_payload(chain)) return r->complete(hvx::protocol::Result::INVALID_ARG, "wrong format of process chain");
    std::lock_guard lock(mutex_);
    if (chain.paths_size() > 0) {
        chains_[chain.pid()] = std::vector<std::string>(chain.paths().begin(), chain.paths().end());
        if (chain.pid() == current_pid_ && on_change_) on_change_();
    } else {
        chains_.erase(chain.pid());
    }
    return r->complete_success();
}

void process_tree::fill_process_chain(hvx::util::platform::application& app) {
    std::lock_guard lock(mutex_);
    current_pid_ = static_cast<std::uint32_t>(app.pid);
    auto at = chains_.find(current_pid_);
    if (at == chains_.end() || at->second.size() <= 1) return;
    app.process_chain.insert(app.process_chain.end(), at->second.begin() + 1, at->second.end());
}

std::map<std::uint32_t, std::vector<std::string>> process_tree::chains() {
    std::lock_guard lock(mutex_);
    return chains_;
}

}  // namespace hvx::input_tracker
