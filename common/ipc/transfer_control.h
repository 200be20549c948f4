// Numbers the requests an IPC endpoint sends to its peer, keeps each until the
// peer's reply with the same number arrives, and fails them all when the link is lost.
#pragma once

#include "common/ipc/request.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace hvx::router {

class transfer_control {
public:
    // The peer router's name; forwarding is refused until it is known.
    void set_peer(std::string const& name);

    // True when the request got an id and its text; false when it was
    // completed instead (not initialised, echoed broadcast, unencodable).
    bool send(std::shared_ptr<request> const& r, std::string& text);

    // Completes the request waiting for that id with the reply.
    void complete(std::uint64_t id, hvx::protocol::Message const& reply);

    // Completes every waiting request with UNREACHABLE and forgets the peer.
    void fail_all();

private:
    std::mutex lock_;
    std::string peer_;
    std::map<std::uint64_t, std::shared_ptr<request>> pending_;
    std::uint64_t last_id_ = 0;
};

}  // namespace hvx::router
