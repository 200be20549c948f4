// Presentation facts and shared helpers; see presentation_helper.h.
#include "macos/presentation_helper.h"

#include "platform/queries/window_system.h"

#include <cmath>
#include <cstdio>

namespace hvx::util {
namespace {

using namespace ns_mutable_dictionary_pzadditions;

double component(std::uint32_t value, int shift) { return ((value >> shift) & 0xFF) / 255.0; }

unsigned byte_of(double c) { return static_cast<unsigned>(c * 255.0) & 0xFF; }

void set_double(dictionary& d, const std::string& key, double v) { d.set(key, number{v}); }

}  // namespace

presentation_helper_data& presentation_helper_data::instance() {
    static presentation_helper_data* data = new presentation_helper_data();
    return *data;
}

color presentation_helper_osx::cs_color_with_argb_value(std::uint32_t argb) {
    return color::rgb(component(argb, 16), component(argb, 8), component(argb, 0), component(argb, 24));
}

color presentation_helper_osx::color_with_rgb_value(std::uint32_t rgb) {
    return color::rgb(component(rgb, 16), component(rgb, 8), component(rgb, 0), 1.0);
}

std::string presentation_helper_osx::cs_color_to_argb_string(const color& c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", byte_of(c.alpha), byte_of(c.red), byte_of(c.green),
                  byte_of(c.blue));
    return text;
}

color presentation_helper_osx::rgb_space_color(const color& c) {
    if (c.space != color::model::monochrome) return c;
    return color::rgb(c.red, c.red, c.red, c.alpha);
}

color presentation_helper_osx::hvx_light_grey_color() { return color::rgb(218 / 255.0, 220 / 255.0, 221 / 255.0, 1.0); }

bool presentation_helper_osx::equal_with_tolerance(double a, double b, double tolerance) {
    return std::fabs(a - b) < tolerance;
}

bool presentation_helper_osx::is_rects_similar(const rect& a, const rect& b) {
    return equal_with_tolerance(a.x, b.x, 1) && equal_with_tolerance(a.x + a.width, b.x + b.width, 1) &&
           equal_with_tolerance(a.y, b.y, 1) && equal_with_tolerance(a.y + a.height, b.y + b.height, 1);
}

rect presentation_helper_osx::convert_dict_to_rect(const dictionary& d) {
    char const* keys[] = {"X", "Y", "Width", "Height"};
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const value* v = d.find(keys[i]);
        const number* n = v != nullptr ? std::get_if<number>(v) : nullptr;
        if (n == nullptr) return rect{};
        values[i] = n->as_double();
    }
    return rect{values[0], values[1], values[2], values[3]};
}

dictionary presentation_helper_osx::convert_rect_to_dict(const rect& r) {
    dictionary d;
    set_double(d, "X", r.x);
    set_double(d, "Y", r.y);
    set_double(d, "Width", r.width);
    set_double(d, "Height", r.height);
    return d;
}

rect presentation_helper_osx::convert_rect_cg_to_ns(const rect& r, const std::vector<screen>& screens) {
    double const h = screens.empty() ? 0.0 : screens.front().frame.height;
    return rect{r.x, h - r.y - r.height, r.width, r.height};
}

rect presentation_helper_osx::convert_rect_ns_to_cg(const rect& r, const std::vector<screen>& screens) {
    return convert_rect_cg_to_ns(r, screens);
}

long presentation_helper_osx::screen_index_with_rect(const rect& r, const std::vector<screen>& screens) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (is_rects_similar(screens[i].frame, r)) return static_cast<long>(i);
    }
    return -1;
}

long presentation_helper_osx::screen_index_by_coords_special(const rect& r) {
    auto const screens = number_of_screens();
    long const index = screen_index_with_rect(convert_rect_cg_to_ns(r, screens), screens);
    if (index != -1) return index;
    return screens.size() >= 2 ? 1 : 0;
}

std::vector<dictionary> presentation_helper_osx::windows_array_for_pid(std::int64_t pid, std::uint32_t options) {
    std::vector<dictionary> result;
    auto windows = hvx::platform::screens::current().windows((options & window_list_on_screen_only) != 0);
    if (!windows) return result;
    for (auto const& w : *windows) {
        if (w.pid != pid) continue;
        dictionary entry;
        entry.set(window_number_key, number{static_cast<std::int64_t>(w.number)});
        entry.set(window_layer_key, number{static_cast<std::int64_t>(w.layer)});
        entry.set(window_owner_pid_key, number{w.pid});
        entry.set(window_bounds_key, std::make_shared<const dictionary>(convert_rect_to_dict(w.bounds)));
        entry.set(window_is_onscreen_key, number{w.on_screen});
        entry.set(window_name_key, w.name);
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<dictionary> presentation_helper_osx::get_windows_for_pid(std::int64_t pid) {
    return windows_array_for_pid(pid, window_list_all);
}

std::vector<dictionary> presentation_helper_osx::get_visible_windows_for_pid(std::int64_t pid) {
    return windows_array_for_pid(pid, window_list_on_screen_only);
}

std::int64_t presentation_helper_osx::layer_from_windows(const std::vector<dictionary>& windows, std::int64_t number) {
    auto w = window_from_windows(windows, number);
    if (!w) return -1;
    const value* layer = w->find(window_layer_key);
    const struct number* n = layer != nullptr ? std::get_if<struct number>(layer) : nullptr;
    return n != nullptr ? n->as_integer() : -1;
}

std::optional<dictionary> presentation_helper_osx::window_from_windows(const std::vector<dictionary>& windows,
                                                                       std::int64_t number) {
    for (auto const& w : windows) {
        const value* v = w.find(window_number_key);
        const struct number* n = v != nullptr ? std::get_if<struct number>(v) : nullptr;
        if (n != nullptr && n->as_integer() == number) return w;
    }
    return std::nullopt;
}

platform::application presentation_helper_osx::front_most_application() {
    platform::application app;
    auto front = hvx::platform::desktop::windows().frontmost();
    if (!front || front->pid == 0) return app;
    auto const identity = hvx::platform::desktop::identify_process(front->pid);
    app.pid = front->pid;
    app.path = identity.bundle.empty() ? identity.executable.string() : identity.bundle.string();
    app.bundle_id = identity.bundle_id;
    return app;
}

std::vector<screen> presentation_helper_osx::number_of_screens() { return hvx::platform::screens::current().screens(); }

}  // namespace hvx::util
