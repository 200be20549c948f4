// The presentation facts the provider reports (whether a presentation runs
// and on which screen), and the helpers of colours, rectangles, screens and
// windows that the controller and the effects share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/util/system_info.h"
#include "macos/PFDictionary.h"
#include "platform/screens/screens.h"

namespace hvx::util {

using rect = hvx::platform::screens::rect;
using screen = hvx::platform::screens::screen;

class presentation_helper_data {
public:
    static presentation_helper_data& instance();

    void set_presentation_status(bool active) { presentation_active_ = active; }
    bool is_presentation_active() const { return presentation_active_; }
    void set_presentation_screen_number(int number) { presentation_screen_number_ = number; }
    // -1 while there is no presentation screen.
    int presentation_screen_number() const { return presentation_screen_number_; }

private:
    presentation_helper_data() = default;
    bool presentation_active_ = false;
    int presentation_screen_number_ = -1;
};

// Window-list options.
inline constexpr std::uint32_t window_list_all = 0;
inline constexpr std::uint32_t window_list_on_screen_only = 1;

// Keys of a window-list entry.
inline constexpr char window_number_key[] = "kCGWindowNumber";
inline constexpr char window_layer_key[] = "kCGWindowLayer";
inline constexpr char window_owner_pid_key[] = "kCGWindowOwnerPID";
inline constexpr char window_bounds_key[] = "kCGWindowBounds";
inline constexpr char window_is_onscreen_key[] = "kCGWindowIsOnscreen";
inline constexpr char window_name_key[] = "kCGWindowName";

struct presentation_helper_osx {
    static color cs_color_with_argb_value(std::uint32_t argb);
    static color color_with_rgb_value(std::uint32_t rgb);
    // "0xAARRGGBB"
    static std::string cs_color_to_argb_string(const color& c);
    // A grey colour as the RGB colour with three equal components.
    static color rgb_space_color(const color& c);
    static color hvx_light_grey_color();
    static bool equal_with_tolerance(double a, double b, double tolerance);
    static bool is_rects_similar(const rect& a, const rect& b);
    // The rectangle dictionary ("X", "Y", "Width", "Height"), else the zero rectangle.
    static rect convert_dict_to_rect(const dictionary& d);
    static dictionary convert_rect_to_dict(const rect& r);
    // Between top-left and bottom-left origin over the first screen's height.
    static rect convert_rect_cg_to_ns(const rect& r, const std::vector<screen>& screens);
    static rect convert_rect_ns_to_cg(const rect& r, const std::vector<screen>& screens);
    static long screen_index_with_rect(const rect& r, const std::vector<screen>& screens);
    // r in top-left coordinates, over the system's screens.
    static long screen_index_by_coords_special(const rect& r);
    static std::vector<dictionary> windows_array_for_pid(std::int64_t pid, std::uint32_t options);
    static std::vector<dictionary> get_windows_for_pid(std::int64_t pid);
    static std::vector<dictionary> get_visible_windows_for_pid(std::int64_t pid);
    static std::int64_t layer_from_windows(const std::vector<dictionary>& windows, std::int64_t number);
    static std::optional<dictionary> window_from_windows(const std::vector<dictionary>& windows, std::int64_t number);
    static platform::application front_most_application();
    static std::vector<screen> number_of_screens();
};

}  // namespace hvx::util
