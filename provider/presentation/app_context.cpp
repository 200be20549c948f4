// The application contexts and their window rules; see app_context.h.
#include "provider/presentation/app_context.h"

#include "common/util/log.h"
#include "platform/apps/bundle_aliases.h"
#include "platform/screens/screens.h"
#include "provider/presentation/no_display_sleep_assertion.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

namespace hvx::presentation {
namespace {

namespace desktop = hvx::platform::desktop;
namespace screens = hvx::platform::screens;
using application = hvx::util::platform::application;

// PresentationState.AppType values.
namespace type {
constexpr std::int32_t power_point = 1;
constexpr std::int32_t keynote = 2;
constexpr std::int32_t preview = 3;
constexpr std::int32_t acrobat_reader = 5;
constexpr std::int32_t chrome = 6;
constexpr std::int32_t firefox = 10;
constexpr std::int32_t msedge = 14;
constexpr std::int32_t safari = 18;
constexpr std::int32_t duckduckgo = 22;
constexpr std::int32_t comet = 26;
constexpr std::int32_t opera = 30;
constexpr std::int32_t brave = 34;
constexpr std::int32_t chatgpt_atlas = 38;
// After a browser's own type: its Google Slides, PowerPoint and Prezi types.
constexpr std::int32_t google_slides_offset = 1;
constexpr std::int32_t power_point_offset = 2;
constexpr std::int32_t prezi_offset = 3;
}  // namespace type

constexpr char google_slides_address[] = "https://docs.google.com/presentation/";
constexpr char power_point_address[] = "https://powerpoint.cloud.microsoft/";
constexpr char prezi_address[] = "https://prezi.com/p/";
constexpr char toolbar_section[] = "AXToolbar";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

bool contains_any(std::string const& text, std::vector<std::string> const& parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string const& p) { return contains(text, p); });
}

bool starts_with(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// "Prezi" after a space that follows a vertical bar or a dash, and before the
// end of the text or a space.
bool names_prezi(std::string const& text) {
    std::string const word = "Prezi";
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        if (at < 2 || text[at - 1] != ' ' || (text[at - 2] != '|' && text[at - 2] != '-')) continue;
        auto const after = at + word.size();
        if (after == text.size() || text[after] == ' ') return true;
    }
    return false;
}

bool has_toolbar(window_info const& window) {
    return std::find(window.sections.begin(), window.sections.end(), toolbar_section) != window.sections.end();
}

std::optional<std::size_t> first_window(std::vector<window_info> const& windows,
                                        std::function<bool(window_info const&)> const& rule) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (rule(windows[i])) return i;
    }
    return std::nullopt;
}

bool contains_rect(window_info const& window, screens::rect const& screen) {
    auto const& f = window.frame;
    if (screen.width <= 0 || screen.height <= 0) return false;
    return screen.x >= f.x && screen.y >= f.y && screen.x + screen.width <= f.x + f.width &&
           screen.y + screen.height <= f.y + f.height;
}

bool intersects(window_info const& window, screens::rect const& screen) {
    auto const& f = window.frame;
    return f.width > 0 && f.height > 0 && screen.width > 0 && screen.height > 0 && f.x < screen.x + screen.width &&
           screen.x < f.x + f.width && f.y < screen.y + screen.height && screen.y < f.y + f.height;
}

// --- the desktop applications ---------------------------------------------------

class powerpoint_context : public app_context {
public:
    explicit powerpoint_context(application const& app) : app_context(app) {}
    std::int32_t app_type() const override { return type::power_point; }
    bool window_server_fallback() const override { return true; }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows,
                            [](window_info const& w) { return contains_any(w.title, power_point_slide_show_titles()); });
    }
};

class keynote_context : public app_context {
public:
    explicit keynote_context(application const& app) : app_context(app) {}
    std::int32_t app_type() const override { return type::keynote; }
    bool window_server_fallback() const override { return true; }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows, [](window_info const& w) { return covers_a_screen(w) && w.title.empty(); });
    }
};

class preview_context : public app_context {
public:
    explicit preview_context(application const& app) : app_context(app) {}
    std::int32_t app_type() const override { return type::preview; }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows, [](window_info const& w) { return w.full_screen; });
    }
};

class acrobat_reader_context : public app_context {
public:
    explicit acrobat_reader_context(application const& app) : app_context(app) {}
    std::int32_t app_type() const override { return type::acrobat_reader; }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows, [](window_info const& w) { return !w.full_screen && covers_a_screen(w); });
    }
};

// --- the web browsers -------------------------------------------------------------

// What the page's title tells: the rules for a browser whose address is not known.
class web_browser_context : public app_context {
public:
    web_browser_context(application const& app, std::int32_t base_type) : app_context(app), base_type_(base_type) {}

    std::int32_t app_type() const override {
        if (is_google_slides()) return base_type_ + type::google_slides_offset;
        if (is_power_point()) return base_type_ + type::power_point_offset;
        if (is_prezi()) return base_type_ + type::prezi_offset;
        return base_type_;
    }
    bool is_google_slides() const override { return contains_any(page_text(), google_slides_titles()); }
    bool is_power_point() const override {
        auto const text = page_text();
        return contains(text, "PowerPoint") || contains(text, ".pptx");
    }
    bool is_prezi() const override { return names_prezi(page_text()); }

protected:
    std::string page_address() const { return state.presenting ? state.audience_document : state.document; }
    std::string page_text() const {
        if (state.presenting) return state.audience_title.empty() ? state.audience_document : state.audience_title;
        return state.title.empty() ? state.document : state.title;
    }
    std::int32_t base_type() const { return base_type_; }

private:
    std::int32_t base_type_;
};

// The page's address first, then its title.
class web_browser_mac_context : public web_browser_context {
public:
    web_browser_mac_context(application const& app, std::int32_t base_type, bool fallback)
        : web_browser_context(app, base_type), fallback_(fallback) {}

    bool window_server_fallback() const override { return fallback_; }
    bool is_google_slides() const override {
        return starts_with(page_address(), google_slides_address) || web_browser_context::is_google_slides();
    }
    bool is_power_point() const override {
        return starts_with(page_address(), power_point_address) || web_browser_context::is_power_point();
    }
    bool is_prezi() const override {
        return starts_with(page_address(), prezi_address) || web_browser_context::is_prezi();
    }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows, [](window_info const& w) { return w.full_screen && !has_toolbar(w); });
    }

private:
    bool fallback_;
};

class opera_context : public web_browser_mac_context {
public:
    explicit opera_context(application const& app) : web_browser_mac_context(app, type::opera, false) {}
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        return first_window(windows,
                            [](window_info const& w) { return w.full_screen && !has_toolbar(w) && w.children <= 1; });
    }
};

// Firefox and ChatGPT Atlas: a full-screen window is the audience window only
// while the browser keeps the display awake; outside Google Slides the
// start request alone ends the presentation.
class display_assertion_context : public web_browser_mac_context {
public:
    display_assertion_context(application const& app, std::int32_t base_type, std::vector<pid_t> const& watched)
        : web_browser_mac_context(app, base_type, false), assertion_(no_display_sleep_assertion::create(watched)) {}

    bool uses_window_detection() const override {
        return state.app_type == base_type() + type::google_slides_offset;
    }
    std::optional<std::size_t> find_audience_window(std::vector<window_info> const& windows) const override {
        if (!assertion_->active()) return std::nullopt;
        return first_window(windows, [](window_info const& w) { return w.full_screen; });
    }

private:
    std::shared_ptr<no_display_sleep_assertion> assertion_;
};

// The process ids of the running applications with the given name.
std::vector<pid_t> processes_named(std::string const& name, pid_t own) {
    std::vector<pid_t> pids{own};
    if (name.empty()) return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        long const pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == own) continue;
        if (hvx::util::running_app_name(static_cast<pid_t>(pid)) == name) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

using factory = std::function<std::unique_ptr<app_context>(application const&)>;

template <class context>
factory plain() {
    return [](application const& app) { return std::unique_ptr<app_context>(new context(app)); };
}

factory browser(std::int32_t base_type, bool fallback) {
    return [base_type, fallback](application const& app) {
        return std::unique_ptr<app_context>(new web_browser_mac_context(app, base_type, fallback));
    };
}

std::map<std::string, factory> const& factories() {
    static const std::map<std::string, factory> table = {
        {"com.microsoft.Powerpoint", plain<powerpoint_context>()},
        {"com.apple.Keynote", plain<keynote_context>()},
        {"com.apple.iWork.Keynote", plain<keynote_context>()},
        {"com.apple.Preview", plain<preview_context>()},
        {"com.adobe.Reader", plain<acrobat_reader_context>()},
        {"com.adobe.Acrobat.Pro", plain<acrobat_reader_context>()},
        {"com.apple.Safari", browser(type::safari, true)},
        {"com.google.Chrome", browser(type::chrome, false)},
        {"org.mozilla.firefox",
         [](application const& app) {
             return std::unique_ptr<app_context>(
                 new display_assertion_context(app, type::firefox, std::vector<pid_t>{app.pid}));
         }},
        {"com.microsoft.edgemac", browser(type::msedge, false)},
        {"com.duckduckgo.macos.browser", browser(type::duckduckgo, true)},
        {"com.duckduckgo.mobile.ios", browser(type::duckduckgo, true)},
        {"ai.perplexity.comet", browser(type::comet, false)},
        {"com.operasoftware.Opera", plain<opera_context>()},
        {"com.brave.Browser", browser(type::brave, false)},
        {"com.openai.atlas",
         [](application const& app) {
             auto const watched = processes_named(hvx::util::running_app_name(app.pid), app.pid);
             return std::unique_ptr<app_context>(new display_assertion_context(app, type::chatgpt_atlas, watched));
         }},
    };
    return table;
}

}  // namespace

std::vector<std::string> const& power_point_slide_show_titles() {
    static const std::vector<std::string> titles = {
        "PowerPoint Slide Show",
        "PowerPoint-slideshow",
        "PowerPoint-diaesitys",
        "Diaporama PowerPoint",
        "PowerPoint-Bildschirmpräsentation",
        "Presentación de PowerPoint",
        "Presentazione di PowerPoint",
        "PowerPoint-lysbiletframsyning",
        "PowerPoint-lysbildefremvisning",
        "PowerPoint-bildspel",
        "PowerPoint-diavoorstelling",
        "PowerPoint 投影片放映",
        "PowerPoint 幻灯片放映",
        "การนำเสนอสไลด์ PowerPoint",
        "PowerPoint スライド ショー",
        "PowerPoint 슬라이드 쇼",
        "Apresentação de slides do PowerPoint",
        "Apresentação de Slides do PowerPoint",
        "Apresentação do PowerPoint",
        "Προβολή παρουσίασης PowerPoint",
        "Демонстрация PowerPoint",
        "Слайд-шоу PowerPoint",
        "Pokaz slajdów programu PowerPoint",
    };
    return titles;
}

std::vector<std::string> const& google_slides_titles() {
    static const std::vector<std::string> titles = {
        "Google Slides",
        "Google\u00A0Slides",
        "Google Präsentationen",
        "Presentaciones de Google",
        "Presentazioni Google",
        "Google Presentasjoner",
        "Google Presentationer",
        "Google Presentaties",
        "Google 簡報",
        "Google 幻灯片",
        "Google สไลด์",
        "Google スライド",
        "Google 프레젠테이션",
        "Apresentações Google",
        "Apresentações do Google",
        "Παρουσιάσεις Google",
        "Google Презентации",
        "Prezentacje Google",
    };
    return titles;
}

bool covers_a_screen(window_info const& window) {
    for (auto const& screen : screens::current().screens()) {
        if (contains_rect(window, screen.frame)) return true;
    }
    return false;
}

std::int32_t screen_number_of(window_info const& window) {
    for (auto const& screen : screens::current().screens()) {
        if (intersects(window, screen.frame)) return static_cast<std::int32_t>(screen.number);
    }
    return -1;
}

std::unique_ptr<app_context> app_context::create(application const& app) {
    auto const& table = factories();
    auto at = table.find(hvx::platform::apps::macos_bundle_id(app.bundle_id));
    if (at == table.end()) return nullptr;
    auto context = at->second(app);
    context->start();
    return context;
}

app_context::app_context(application const& app) { state.application = app; }

void app_context::start() {
    window_info focused;
    if (read_focused(focused)) {
        state.originator_window_id = focused.id;
        state.document = focused.document;
        state.title = focused.title;
    }
    state.app_type = app_type();
    if (!hvx::util::log_debug_enabled()) return;
    auto const name = hvx::util::running_app_name(state.application.pid);
    if (state.originator_window_id != 0) {
        hvx::util::log_debug(
            "[presentation_detector] Created context for app \"%s\", process_id=%d, originator_wnd_id=%u, "
            "document=%s, title=%s\n",
            name.c_str(), state.application.pid, state.originator_window_id, state.document.c_str(),
            state.title.c_str());
    } else {
        hvx::util::log_debug("[presentation_detector] Created context for app \"%s\", process_id=%d, no focused window\n",
                             name.c_str(), state.application.pid);
    }
}

bool app_context::is_same_process(application const& app) const { return state.application.pid == app.pid; }

bool app_context::read_windows(std::vector<window_info>& windows) const {
    return desktop::windows().app_windows(state.application.pid, windows) == desktop::window_ok;
}

bool app_context::read_focused(window_info& window) const {
    return desktop::windows().focused_app_window(state.application.pid, window) == desktop::window_ok;
}

bool app_context::detect_start() {
    std::vector<window_info> windows;
    if (!read_windows(windows)) return false;
    if (auto found = find_audience_window(windows)) {
        auto const& audience = windows[*found];
        state.presenting = true;
        state.start_time = now_seconds();
        state.audience_window_id = static_cast<std::int32_t>(audience.id);
        state.audience_document = audience.document.empty() ? state.document : audience.document;
        state.audience_title = audience.title.empty() ? state.title : audience.title;
        state.audience_screen_number = screen_number_of(audience);
    } else {
        window_info focused;
        if (read_focused(focused)) {
            if (!uses_window_detection() && state.start_requested && focused.full_screen) {
                state.presenting = true;
                state.start_time = now_seconds();
                state.audience_window_id = static_cast<std::int32_t>(focused.id);
                state.audience_document = focused.document;
                state.audience_title = focused.title;
                state.audience_screen_number = screen_number_of(focused);
            }
            if (focused.id != state.originator_window_id || focused.document != state.document ||
                focused.title != state.title) {
                state.originator_window_id = focused.id;
                state.document = focused.document;
                state.title = focused.title;
                if (hvx::util::log_debug_enabled()) {
                    hvx::util::log_debug(
                        "[presentation_detector] Focus window change for app \"%s\", process_id=%d, "
                        "originator_wnd_id=%u, document=%s, title=%s\n",
                        hvx::util::running_app_name(state.application.pid).c_str(), state.application.pid,
                        state.originator_window_id, state.document.c_str(), state.title.c_str());
                }
            }
        }
    }
    state.app_type = app_type();
    return state.presenting;
}

bool app_context::still_presenting() {
    std::vector<window_info> windows;
    if (!read_windows(windows)) {
        state.presenting = false;
        return false;
    }
    if (uses_window_detection()) {
        if (windows.empty()) return true;
        if (auto found = find_audience_window(windows)) {
            state.presenting = static_cast<std::int32_t>(windows[*found].id) == state.audience_window_id;
        } else {
            state.presenting = window_server_fallback() &&
                               desktop::windows().window_listed(static_cast<std::uint32_t>(state.audience_window_id));
        }
    } else {
        state.presenting = state.start_requested;
    }
    return state.presenting;
}

}  // namespace hvx::presentation
