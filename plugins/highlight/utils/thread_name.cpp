// Thread names; see thread_name.h.
#include "utils/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <stdexcept>

namespace utils::threading {
namespace {

constexpr std::size_t kSystemNameBytes = 15;

// The whole name given to this thread, with the cut form the system holds.
struct given_name {
    std::string whole;
    std::string cut;
};
thread_local given_name t_given;

// At most 15 bytes, never ending inside a UTF-8 sequence.
std::string system_form(const std::string& name) {
    if (name.size() <= kSystemNameBytes) return name;
    std::size_t end = kSystemNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

void SetThreadName(const std::string& name) {
    std::string const cut = system_form(name);
    if (pthread_setname_np(pthread_self(), cut.c_str()) != 0) {
        throw std::runtime_error("Failure setting thread name");
    }
    t_given = given_name{name, cut};
}

std::string GetThreadName() {
    char buffer[128] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        throw std::runtime_error("Failure getting thread name");
    }
    // Renamed since by other means: the system's name is the truth.
    if (!t_given.whole.empty() && t_given.cut == buffer) return t_given.whole;
    return buffer;
}

}  // namespace utils::threading
