// The chain of executables above each process, as the privileged side
// reports it: loaded once with GET "/internal/elevated/process_tree", then
// kept current by the "/internal/elevated/process_chain" broadcasts. The
// foreground watcher, when a tree is attached to it, fills in the chain of
// each application before its listeners see it.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "common/util/system_info.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::input_tracker {

class process_tree : public hvx::router::endpoint_base {
public:
    static constexpr char tree_path[] = "/internal/elevated/process_tree";
    static constexpr char chain_path[] = "/internal/elevated/process_chain";

    // Without a callback the tree stays empty and hears nothing. With one it
    // waits for the tree (so not on a thread the reply needs) and follows
    // the broadcasts; the callback runs, with the tree's lock held, when the
    // chain of the current foreground process changes.
    explicit process_tree(std::function<void()> on_change);
    ~process_tree() override;

    void fill_process_chain(hvx::util::platform::application& app);
    hvx::router::request::status on_process_chain(std::shared_ptr<hvx::router::request> r);

    std::map<std::uint32_t, std::vector<std::string>> chains();

private:
    std::mutex mutex_;
    std::uint32_t current_pid_ = 0;
    std::map<std::uint32_t, std::vector<std::string>> chains_;
    std::function<void()> on_change_;
};

}  // namespace hvx::input_tracker
