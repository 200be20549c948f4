// The provider's run: its command line, the process-wide objects it creates
// in order (main run loop, log manager, feature flags, router, API server),
// the one endpoint of its role served over the agent's two pipes, and the
// teardown when the pipes close or SIGTERM arrives.
#pragma once

#include <string>
#include <vector>

namespace hvx {

class main_app {
public:
    // Builds, runs and tears everything down; always 0, also when the
    // arguments are unusable.
    static int run(std::vector<std::string> const& arguments);
};

namespace provider {

inline constexpr char glarion_role[] = "glarion";
inline constexpr char integration_role[] = "integration";

// The argument after the first one equal to the flag (the program path is
// searched too); empty when the flag is absent or last.
std::string flag_value(std::vector<std::string> const& arguments, std::string const& flag);

}  // namespace provider
}  // namespace hvx
