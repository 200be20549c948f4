// See plugin_library.h.
#include "provider/plugin_library.h"

#include "common/util/log.h"

#include <dlfcn.h>

namespace hvx::provider {

library_handle::~library_handle() { reset(); }

library_handle& library_handle::operator=(library_handle&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void library_handle::reset() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

library_handle load_library(std::string const& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        char const* reason = ::dlerror();
        hvx::util::log_error("dlopen failure [%s]\n", reason ? reason : "");
        return library_handle();
    }
    return library_handle(handle);
}

void* bind_symbol(library_handle const& library, char const* name) {
    ::dlerror();
    void* address = ::dlsym(library.get(), name);
    if (!address) {
        char const* reason = ::dlerror();
        hvx::util::log_error("%s [%s]\n", name, reason ? reason : "");
    }
    return address;
}

}  // namespace hvx::provider
