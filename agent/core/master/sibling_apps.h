// Starts the maker's two sibling applications by their product identifier.
#pragma once

#include <string>

namespace hvx {

namespace sibling_products {
inline constexpr char zintra[] = "zintra";        // the receiver application
inline constexpr char flexor_plus[] = "flexor+";  // the mouse and keyboard application
}  // namespace sibling_products

class sibling_apps {
public:
    // True when the system reports that it started the application. Blocks
    // until the system has answered.
    bool open(std::string const& product) const;

    // The bundle identifier of a product; empty for an unknown one.
    static std::string bundle_identifier(std::string const& product);
};

}  // namespace hvx
