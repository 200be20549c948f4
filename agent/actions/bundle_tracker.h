// What the agent's routes use of the installation tracker: whether the
// sibling mouse and keyboard application is installed, and a callback for
// every change of that. The actions subsystem implements it.
#pragma once

#include <functional>

#include "common/util/registered_instance.h"

namespace hvx {

// The newest tracker made is the process's tracker (instance()).
class bundle_tracker : public hvx::util::registered_instance<bundle_tracker> {
public:
    virtual ~bundle_tracker() = default;

    // Replaces the owner's callback (an empty one only removes it) and returns
    // whether the application is installed now.
    virtual bool subscribe(void const* owner, std::function<void(bool)> callback) = 0;
    virtual void unsubscribe_noexcept(void const* owner) noexcept = 0;
};

}  // namespace hvx
