// Test support for the launch executor: an environment variable set for a
// scope, and a launch request.
#pragma once

#include "agent/actions/action_params.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace hvx::actions_testing {

// Sets a variable and puts back what it was (or unsets it) on destruction.
class scoped_env {
public:
    scoped_env(std::string name, std::string const& value) : name_(std::move(name)) {
        if (char const* old = std::getenv(name_.c_str())) saved_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~scoped_env() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    scoped_env(scoped_env const&) = delete;
    scoped_env& operator=(scoped_env const&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

inline hvx::action_engine::launch_params launch_request(std::int32_t kind, std::vector<std::string> arguments) {
    hvx::action_engine::launch_params p;
    p.kind = kind;
    p.arguments = std::move(arguments);
    return p;
}

}  // namespace hvx::actions_testing
