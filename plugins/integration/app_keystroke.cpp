// The meeting applications' shortcuts; see app_keystroke.h.
#include "plugins/integration/app_keystroke.h"

#include "common/util/log.h"
#include "platform/input/input_events.hpp"
#include "platform/queries/desktop_backend.h"

#include <cctype>

namespace hvx {
namespace {

namespace desktop = hvx::platform::desktop;
namespace input = hvx::platform::input;

// Aliases of the input layer's modifier bits. Shortcuts join them with |, and the sum passes
// unchanged through shortcut and the post functions down to key_to_window.
constexpr std::uint64_t shift = input::flag_shift;
constexpr std::uint64_t control = input::flag_control;
constexpr std::uint64_t option = input::flag_option;
constexpr std::uint64_t command = input::flag_command;

constexpr char teams_suffix[] = " | Microsoft Teams";
// The suffix above begins with this separator, so a title that passed the suffix test always
// contains it.
constexpr char view_separator[] = " | ";

// The size test must come first: for a text shorter than the end, the subtraction would wrap round
// to a huge position and compare would throw std::out_of_range.
bool ends_with(std::string const& text, std::string const& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// With position 0 given, rfind tries only the start of the text instead of searching all of it.
bool starts_with(std::string const& text, std::string const& start) { return text.rfind(start, 0) == 0; }

// Matches by exact bytes and case. "Zoom Meeting" passes by its start, while "Zoom Workplace" is
// turned down there and fails the other tests too; a bare "Zoom" has no space on either side and
// fails as well. A title that is present but empty counts as a meeting, unlike a missing title,
// which post_zoom_message handles apart.
bool is_zoom_meeting_title(std::string const& title) {
    return (starts_with(title, "Zoom ") && title != "Zoom Workplace") || ends_with(title, " Zoom") ||
           title == "zoom floating video window" || title.empty();
}

// Digits and punctuation as the C library classes them in the "C" locale:
// ASCII only, so that the bytes of other characters count as neither.
bool has_digit_or_punctuation(std::string const& text) {
    // The unsigned type keeps bytes from 0x80 up from turning negative, which isdigit and ispunct
    // must not be given. "Q3 plan" is true by its 3; "Communauté" is false, as both bytes of its
    // last letter are skipped.
    for (unsigned char c : text) {
        if (c < 0x80 && (std::isdigit(c) || std::ispunct(c))) return true;
    }
    return false;
}

// Despite its name, the finder also sends the key. The line is logged only after it reports
// success, so a shortcut that found no window returns false without it.
bool shortcut(bool (*finder)(std::uint16_t, std::uint64_t), std::uint16_t key, std::uint64_t flags, char const* line) {
    if (!finder(key, flags)) return false;
    hvx::util::log_info("%s\n", line);
    return true;
}

}  // namespace

// Takes the first running application with this identifier that has a positive pid and whose
// windows can be listed; one that fails is logged and the next is tried. The pid and the windows
// are set together, so callers test windows before using pid. An application with no windows still
// yields a list, an empty one.
windows_attribute_holder::windows_attribute_holder(std::string const& bundle_identifier) {
    if (bundle_identifier.empty()) {
        hvx::util::log_error("[windows_attribute_holder] Empty bundle identifier\n");
        return;
    }
    for (auto const& app : desktop::current().running_applications()) {
        if (app.bundle_identifier != bundle_identifier) continue;
        if (app.pid <= 0) {
            hvx::util::log_error("[windows_attribute_holder] Empty app value element\n");
            continue;
        }
        std::vector<desktop::app_window> list;
        int const code = desktop::windows().app_windows(app.pid, list);
        if (code != desktop::window_ok) {
            hvx::util::log_error("[windows_attribute_holder] Failed to get windows attribute with error code: %d\n", code);
            continue;
        }
        pid = app.pid;
        windows = std::move(list);
        return;
    }
}

// The title stays unset for a null window or one without a title, so callers can tell a missing
// title from an empty one.
title_attribute_holder::title_attribute_holder(desktop::app_window const* window) {
    if (window == nullptr) {
        hvx::util::log_error("[title_attribute_holder] Empty window ref\n");
        return;
    }
    if (!window->titled) {
        hvx::util::log_info("[title_attribute_holder] Failed to get title attribute with error code: %d\n",
                            desktop::window_no_value);
        return;
    }
    title = window->title;
}

std::set<std::string> const& teams_main_window_titles() {
    // Built once, at the first call, and kept for the life of the process, so the reference stays
    // valid. Entries are compared whole, by byte and case. post_teams_message looks here only for
    // views free of ASCII digits and punctuation, so an entry containing either would never match.
    static std::set<std::string> const titles = {
        "Chat", "Home", "Settings", "Activity", "Calendar", "Community", "Meet", "Calls", "OneDrive", "Copilot",
        "Apps", "People", "聊天", "家庭电话", "活动", "日历", "社区", "开会应用", "通话", "应用", "人员", "Start",
        "Activiteit", "Communauté", "De app Vergaderen", "Gesprekken", "Contacten", "Conversation", "Accueil",
        "Activité", "Application Réunions", "Appels", "Applications", "Contacts", "Startseite", "Aktivität",
        "Besprechungen", "Anrufe", "Kontakte", "Aktivitet", "Appen Møde", "Opkald", "Kontakter", "Casa", "Azioni",
        "App Riunioni", "Chiamate", "Applicazioni", "Contatti", "Página inicial", "Atividade", "Comunidade",
        "Aplicativo Reunião", "Chamadas", "Aplicativos", "Aplicação Reunir", "Aplicações", "Pessoas", "Hjem",
        "Fellesskap", "Møteapp", "Anrop", "Apper", "Personer", "Inicio", "Actividad", "Comunidad",
        "Aplicación Meet", "Llamadas", "Aplicaciones", "Contactos", "Chatt", "Hem", "Mötesapp", "Samtal", "Appar",
        "Czat", "Strona główna", "Aktywność", "Społeczność", "Aplikacja Spotkanie", "Rozmowy", "Aplikacje",
        "Kontakty", "チャット", "ホーム", "アクティビティ", "コミュニティ", "ミーティング アプリ", "通話", "アプリ",
        "連絡先",
    };
    return titles;
}

// The first window with a meeting title gets the key, even if an untitled one came earlier in the
// list. The first untitled window is only a fallback, used once the whole list has been seen.
bool post_zoom_message(std::uint16_t key, std::uint64_t flags) {
    windows_attribute_holder holder(zoom_bundle_id);
    if (!holder.windows) return false;
    std::uint32_t untitled = 0;
    // A flag of its own, so that no window id has to stand for "none seen".
    bool untitled_seen = false;
    for (auto const& window : *holder.windows) {
        title_attribute_holder title(&window);
        if (!title.title) {
            hvx::util::log_info("[post_zoom_message] Empty title\n");
            if (!untitled_seen) untitled = window.id;
            untitled_seen = true;
            continue;
        }
        if (is_zoom_meeting_title(*title.title)) return post_application_message(holder.pid, window.id, key, flags);
    }
    if (!untitled_seen) return false;
    hvx::util::log_info("[post_zoom_message] Send message for window with missing title\n");
    return post_application_message(holder.pid, untitled, key, flags);
}

// Picks one window in a single pass. A known meeting view, or a view with a digit or punctuation
// but no parentheses, wins at once and ends the search; otherwise the first view that is not a
// known main window title is used. With "Chat", "Weekly sync" and "Budget" the key goes to "Weekly
// sync"; a later "Sync-up" would win over it by its hyphen.
bool post_teams_message(std::uint16_t key, std::uint64_t flags) {
    windows_attribute_holder holder(teams_bundle_id);
    if (!holder.windows) return false;
    bool const debug = hvx::util::log_debug_enabled();
    // Both point into the holder's list, so they hold only as long as the holder lives and its
    // list is unchanged.
    desktop::app_window const* chosen = nullptr;
    desktop::app_window const* candidate = nullptr;
    for (auto const& window : *holder.windows) {
        title_attribute_holder title(&window);
        if (!title.title) {
            hvx::util::log_info("[post_teams_message] Empty title\n");
            continue;
        }
        std::string const& whole = *title.title;
        if (!ends_with(whole, teams_suffix)) continue;
        // Keeps what precedes the first separator: "Chat | Team A | Microsoft Teams" gives "Chat".
        std::string const view = whole.substr(0, whole.find(view_separator));
        if (view == "Meeting compact view" || view == "Microsoft Teams meeting") {
            if (debug) hvx::util::log_debug("[post_teams_message] Detected meeting window: %s\n", view.c_str());
            chosen = &window;
            break;
        }
        // Must stay ahead of the punctuation test: parentheses are punctuation too, so "Chat (2)"
        // would otherwise be chosen as a meeting.
        if (view.find_first_of("()") != std::string::npos) {
            if (debug) hvx::util::log_debug("[post_teams_message] Detected Chat window: %s\n", view.c_str());
            continue;
        }
        if (has_digit_or_punctuation(view)) {
            if (debug) hvx::util::log_debug("[post_teams_message] Detected special symbols: %s\n", view.c_str());
            chosen = &window;
            break;
        }
        // Once there is a candidate, later plain views are passed over, but the loop goes on,
        // since a stronger match may still follow.
        if (candidate != nullptr || teams_main_window_titles().count(view) != 0) {
            if (debug) hvx::util::log_debug("[post_teams_message] Ignore window with title: %s\n", whole.c_str());
            continue;
        }
        if (debug) hvx::util::log_debug("[post_teams_message] Candidate window with title: %s\n", whole.c_str());
        candidate = &window;
    }
    desktop::app_window const* target = chosen != nullptr ? chosen : candidate;
    if (target == nullptr) return false;
    // Main, focused and raised: one activation request does all three here.
    desktop::windows().activate_window(target->id);
    return post_application_message(holder.pid, target->id, key, flags);
}

// The pid serves only as a check; the key event is addressed by the window id alone.
bool post_application_message(pid_t pid, std::uint32_t window, std::uint16_t key, std::uint64_t flags) {
    if (pid == 0) {
        hvx::util::log_error("[post_application_message] Invalid parameters\n");
        return false;
    }
    if (auto sink = input::current().open()) sink->key_to_window(window, key, flags);
    return true;
}

// Each shortcut below is a fixed key number and modifier set. Its result is that of the post
// function, false when no fitting window was found.
bool zoom_mic_toggle() { return shortcut(post_zoom_message, 0, command | shift, "[app_keystroke] Zoom mic toggled"); }
bool zoom_camera_toggle() {
    return shortcut(post_zoom_message, 9, command | shift, "[app_keystroke] Zoom camera toggled");
}
bool zoom_recording_toggle() {
    return shortcut(post_zoom_message, 15, command | shift, "[app_keystroke] Zoom recording toggled");
}
bool zoom_chat_toggle() { return shortcut(post_zoom_message, 4, command | shift, "[app_keystroke] Zoom chat toggled"); }
bool zoom_sharing_toggle() {
    return shortcut(post_zoom_message, 1, command | shift, "[app_keystroke] Zoom sharing toggled");
}
bool zoom_hand_toggle() { return shortcut(post_zoom_message, 16, option, "[app_keystroke] Zoom hand toggled"); }
bool zoom_leave() { return shortcut(post_zoom_message, 13, command, "[app_keystroke] Zoom leave toggled"); }
// Same key number as the mic toggle; only control in place of command tells them apart.
bool zoom_accept() { return shortcut(post_zoom_message, 0, control | shift, "[app_keystroke] Zoom accept toggled"); }
bool zoom_decline() { return shortcut(post_zoom_message, 2, control | shift, "[app_keystroke] Zoom decline toggled"); }
bool teams_mic_toggle() { return shortcut(post_teams_message, 46, command | shift, "[app_keystroke] Teams mic toggled"); }
bool teams_camera_toggle() {
    return shortcut(post_teams_message, 31, command | shift, "[app_keystroke] Teams camera toggled");
}
bool teams_recording_toggle() {
    return shortcut(post_teams_message, 14, command | option, "[app_keystroke] Teams recording toggled");
}
bool teams_chat_toggle() {
    return shortcut(post_teams_message, 45, command | shift, "[app_keystroke] Teams chat toggled");
}
// Shares key 14 with the recording toggle, which holds option where this one holds shift.
bool teams_sharing_toggle() {
    return shortcut(post_teams_message, 14, command | shift, "[app_keystroke] Teams sharing toggled");
}
bool teams_hand_toggle() {
    return shortcut(post_teams_message, 40, command | shift, "[app_keystroke] Teams hand toggled");
}
// The same key and modifiers as zoom_chat_toggle; the post function alone decides which
// application receives them.
bool teams_leave() { return shortcut(post_teams_message, 4, command | shift, "[app_keystroke] Teams leave toggled"); }

}  // namespace hvx
