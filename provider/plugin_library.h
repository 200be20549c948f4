// A plug-in of the provider, loaded by absolute path at run time: the owner
// of one dlopen handle, closed when the holder goes.
#pragma once

#include <string>

namespace hvx::provider {

class library_handle {
public:
    library_handle() = default;
    explicit library_handle(void* handle) : handle_(handle) {}
    ~library_handle();
    library_handle(library_handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    library_handle& operator=(library_handle&& other) noexcept;
    library_handle(library_handle const&) = delete;
    library_handle& operator=(library_handle const&) = delete;

    void* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Closes the library now.
    void reset();

private:
    void* handle_ = nullptr;
};

// Loads the library with lazy binding; empty, with the error line "dlopen
// failure [<reason>]", when it cannot be loaded.
library_handle load_library(std::string const& path);

// The address of an exported name, or null with the error line
// "<name> [<reason>]".
void* bind_symbol(library_handle const& library, char const* name);

}  // namespace hvx::provider
