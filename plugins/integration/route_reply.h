// How a route of the meeting applications answers an action: SUCCESS when
// it acted, else FAULTED with the route's own failure text.
#pragma once

#include "common/ipc/request.h"

#include <memory>

namespace hvx {

inline hvx::router::request::status complete_action(std::shared_ptr<hvx::router::request> const& r, bool acted,
                                                    char const* failure) {
    if (acted) return r->complete_success();
    return r->complete(hvx::protocol::Result::FAULTED, failure);
}

}  // namespace hvx
