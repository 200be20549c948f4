// fake_app: an X client that plays an application for the desktop tests. A
// test copies it into a bundle ("<Name>.app/Contents/MacOS/<Name>" beside
// the Info.plist whose identifier it plays) or names it in a desktop entry,
// and runs it with a script:
//
//   fake_app SCRIPT.json
//   {"windows": [{"name": "main", "title": "Q3.pptx", "frame": [20, 30, 400, 300],
//                 "full_screen": false}]}
//
// Each window has _NET_WM_PID; a window without "title" has neither
// _NET_WM_NAME nor WM_NAME. Commands, one a line on standard input:
//
//   open {"name": "show", "full_screen": true}    another window, as in the script
//   close NAME
//   retitle NAME [TITLE]                          no title: both names removed
//   full_screen NAME on|off                       a _NET_WM_STATE request
//   activate NAME                                 a _NET_ACTIVE_WINDOW request
//
//   notify KIND HEX                               a meeting SDK notification
//   notify_status KIND SIZE OFFSET VALUE          the same, a record of SIZE zero
//                                                 bytes with VALUE (32 bits,
//                                                 little endian) at OFFSET
//
// As a meeting application it serves the meeting SDK's bridge
// (docs/meeting-sdk.md) on the Unix socket that CADRO_MEETING_SDK names,
// when it names one: every command is logged as "sdk NAME [ARG]" and
// answered (0, true for RegisterFeature, "features" for
// GetSDKAvailableFeatures); notify sends to the connected plug-in.
//
// Output, one line each, flushed: "mapped NAME 0xID" once the window is
// shown, "done COMMAND" after each command has reached the server, "sdk
// connected" when the plug-in connects, and every key event of its windows:
// "KeyPress Alt_L state=0x0 send_event=0 window=NAME ms=<monotonic ms>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Runs everything on one thread: main opens the script's windows, then waits in poll for the X
// connection, standard input, the bridge's listening socket and its one plug-in. JSON becomes a
// window_spec in spec_of and a window in open. Lines from standard input go to command and lines
// from the plug-in to on_sdk_line, both cut from buffers that keep an unfinished line for the next
// read. The maps windows and names hold the two directions of one relation and must change
// together. Each line on standard output passes through say, so the output follows the order of
// handling.
struct window_spec {
    std::string name;
    // Unset and empty differ: without a value both name properties are deleted, while an empty
    // string writes them with length zero.
    std::optional<std::string> title;
    int x = 40, y = 40, width = 400, height = 300;
    bool full_screen = false;
};

// Milliseconds with a fraction: 12 s and 500000 ns give 12000.5. Setting the wall clock does not
// disturb it, so differences between events hold.
double monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The meeting SDK's side of the bridge: one listening socket, one plug-in.
struct sdk_server {
    int listener = -1;
    int peer = -1;
    // Bytes received after the last newline. They belong to the current peer, so main clears them
    // when another one connects.
    std::string pending;

    // When the path is missing or too long, or a call fails, listener stays or returns to -1,
    // which poll skips; the application then runs without a bridge.
    void listen_at(const char* path) {
        if (path == nullptr || *path == 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit with its terminating zero, hence >=; the strcpy below depends on this
        // check.
        if (std::strlen(path) >= sizeof address.sun_path) return;
        std::strcpy(address.sun_path, path);
        ::unlink(path);
        // bind fails on a path that already exists, so a socket file left by an earlier run has to
        // be gone by now.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
            ::close(listener);
            listener = -1;
        }
    }

    void send_line(const std::string& line) {
        if (peer < 0) return;
        std::string text = line + "\n";
        // Without MSG_NOSIGNAL, writing to a plug-in that has gone would raise SIGPIPE and end the
        // process. The closed connection is noticed by recv instead.
        [[maybe_unused]] auto n = ::send(peer, text.data(), text.size(), MSG_NOSIGNAL);
    }
};

struct app {
    Display* d = nullptr;
    sdk_server sdk;
    // Opening a second window under a name in use makes the name refer to the new one; the older
    // window stays in names and its events are still reported.
    std::map<std::string, Window> windows;
    std::map<Window, std::string> names;
    std::map<Window, bool> announced;

    // False lets the server create an atom that does not exist yet, so requests work whichever
    // client names it first.
    Atom atom(const char* name) { return XInternAtom(d, name, False); }

    void say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        // Standard output is fully buffered when it is a pipe; without the flush a test waiting
        // for a line would not see it in time.
        std::fflush(stdout);
    }

    void set_title(Window w, const std::optional<std::string>& title) {
        if (!title) {
            XDeleteProperty(d, w, atom("_NET_WM_NAME"));
            XDeleteProperty(d, w, XA_WM_NAME);
            return;
        }
        XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title->data()), static_cast<int>(title->size()));
        XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title->data()), static_cast<int>(title->size()));
    }

    void open(const window_spec& spec) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), spec.x, spec.y, static_cast<unsigned>(spec.width),
                                       static_cast<unsigned>(spec.height), 0, 0, 0xFFFFFF);
        // Selected before the window is mapped: StructureNotifyMask brings the MapNotify behind
        // the "mapped" line, and the key masks bring the events that on_event prints.
        XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        set_title(w, spec.title);
        // Xlib reads properties of format 32 as an array of long, which is 8 bytes on 64-bit
        // Linux, so passing a pid_t directly would make it read too far.
        unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XWMHints hints{};
        // Tells the window manager that this client expects it to set the keyboard focus.
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(d, w, &hints);
        XSizeHints size{};
        // Marks position and size as chosen by the user, which window managers tend to respect
        // rather than placing the window themselves.
        size.flags = USPosition | USSize;
        size.x = spec.x;
        size.y = spec.y;
        size.width = spec.width;
        size.height = spec.height;
        XSetWMNormalHints(d, w, &size);
        // Before mapping, a client writes its initial state into the property itself. Once the
        // window is mapped the state belongs to the window manager, and command sends a request
        // instead.
        if (spec.full_screen) {
            Atom state = atom("_NET_WM_STATE_FULLSCREEN");
            XChangeProperty(d, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&state), 1);
        }
        windows[spec.name] = w;
        names[w] = spec.name;
        XMapWindow(d, w);
    }

    // Goes to the root window with the redirect and notify masks, which is how a window manager
    // receives requests about a client's window.
    void client_message(Window w, const char* type, long a, long b) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = a;
        e.xclient.data.l[1] = b;
        // For _NET_WM_STATE this field is the source, 1 for an application, and a is the action: 1
        // adds, 0 removes. _NET_ACTIVE_WINDOW carries its source in a and the time in b.
        e.xclient.data.l[3] = 1;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    std::optional<Window> find(const std::string& name) {
        auto at = windows.find(name);
        if (at == windows.end()) return std::nullopt;
        return at->second;
    }

    // A known verb ends in "done" even when its window name is not found, so "done" is no proof of
    // an effect; an unknown verb gets "unknown" and no "done". XSync waits until the server has
    // processed the requests.
    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb, name;
        in >> verb;
        if (verb == "open") {
            std::string rest;
            std::getline(in, rest);
            // Parsing does not throw here: bad JSON becomes a discarded value, for which spec_of
            // returns the defaults with an empty name.
            open(spec_of(nlohmann::json::parse(rest, nullptr, false)));
        } else if (verb == "close") {
            in >> name;
            if (auto w = find(name)) {
                XDestroyWindow(d, *w);
                names.erase(*w);
                announced.erase(*w);
                windows.erase(name);
            }
        } else if (verb == "retitle") {
            in >> name;
            std::string title;
            std::getline(in, title);
            // Only the one separating space goes, so a title may itself begin with spaces.
            if (!title.empty() && title.front() == ' ') title.erase(0, 1);
            if (auto w = find(name)) set_title(*w, title.empty() ? std::nullopt : std::optional<std::string>(title));
        } else if (verb == "full_screen") {
            std::string on;
            in >> name >> on;
            if (auto w = find(name)) client_message(*w, "_NET_WM_STATE", on == "on" ? 1 : 0,
                                                    static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN")));
        } else if (verb == "activate") {
            in >> name;
            if (auto w = find(name)) client_message(*w, "_NET_ACTIVE_WINDOW", 1, CurrentTime);
        } else if (verb == "notify") {
            std::string kind, hex;
            in >> kind >> hex;
            sdk.send_line(nlohmann::json{{"notify", kind}, {"record", hex}}.dump());
        } else if (verb == "notify_status") {
            std::string kind;
            std::size_t size = 0, offset = 0;
            long value = 0;
            in >> kind >> size >> offset >> value;
            // Two hex digits for each byte. Size 8, offset 2 and value 258 (0x0102) give
            // 0000020100000000.
            std::string record(size * 2, '0');
            auto const bits = static_cast<std::uint32_t>(value);
            // Bytes that would fall past the record are left out: with size 4 and offset 3 only
            // the lowest byte is written.
            for (std::size_t i = 0; i < 4 && offset + i < size; ++i) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02x", (bits >> (8 * i)) & 0xFF);
                record[2 * (offset + i)] = pair[0];
                record[2 * (offset + i) + 1] = pair[1];
            }
            sdk.send_line(nlohmann::json{{"notify", kind}, {"record", record}}.dump());
        } else {
            say("unknown " + line);
            return;
        }
        XSync(d, False);
        say("done " + line);
    }

    void on_event(XEvent& e) {
        if (e.type == MapNotify) {
            Window w = e.xmap.window;
            // A window can be mapped again after being hidden, and each time brings a MapNotify;
            // announced keeps the line to the first.
            if (names.count(w) && !announced[w]) {
                announced[w] = true;
                char id[32];
                std::snprintf(id, sizeof id, "0x%lx", w);
                say("mapped " + names[w] + " " + id);
            }
        } else if (e.type == KeyPress || e.type == KeyRelease) {
            // Index 0 is the key without modifiers, so Shift with a prints "a" and the shift shows
            // in state alone.
            KeySym sym = XLookupKeysym(&e.xkey, 0);
            const char* text = XKeysymToString(sym);
            char line[256];
            // Key events may still be queued for a window that command has just closed; those
            // print "?". The ms value is the time of handling here, not the server's timestamp.
            auto named = names.find(e.xkey.window);
            std::snprintf(line, sizeof line, "%s %s state=0x%x send_event=%d window=%s ms=%.3f",
                          e.type == KeyPress ? "KeyPress" : "KeyRelease", text ? text : "NoSymbol", e.xkey.state,
                          e.xkey.send_event ? 1 : 0, named == names.end() ? "?" : named->second.c_str(),
                          monotonic_ms());
            say(line);
        }
    }

    // One line of the plug-in: a command, logged and answered.
    void on_sdk_line(const std::string& line) {
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
            say("sdk unreadable " + line);
            return;
        }
        std::string const name = message["cmd"].get<std::string>();
        std::string text = "sdk " + name;
        if (message.contains("arg")) {
            text += " " + (message["arg"].is_string() ? message["arg"].get<std::string>() : message["arg"].dump());
        }
        say(text);
        // Without an id the plug-in could not match an answer to its command, so the command is
        // only logged.
        if (!message.contains("id")) return;
        nlohmann::json answer = 0;
        if (name == "RegisterFeature") answer = true;
        if (name == "GetSDKAvailableFeatures") answer = "features";
        sdk.send_line(nlohmann::json{{"id", message["id"]}, {"result", answer}}.dump());
    }

    void on_sdk_readable() {
        char buffer[4096];
        ssize_t n = ::recv(sdk.peer, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error; both drop the peer, and the
        // listener stays open for another.
        if (n <= 0) {
            ::close(sdk.peer);
            sdk.peer = -1;
            say("sdk disconnected");
            return;
        }
        sdk.pending.append(buffer, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one. Each line is taken out of the buffer
        // before it is handled, and the rest waits.
        for (auto end = sdk.pending.find('\n'); end != std::string::npos; end = sdk.pending.find('\n')) {
            std::string line = sdk.pending.substr(0, end);
            sdk.pending.erase(0, end + 1);
            if (!line.empty()) on_sdk_line(line);
        }
    }

    static window_spec spec_of(const nlohmann::json& j) {
        window_spec spec;
        if (!j.is_object()) return spec;
        spec.name = j.value("name", std::string("window"));
        if (j.contains("title") && j["title"].is_string()) spec.title = j["title"].get<std::string>();
        // A frame that is not an array of four is ignored and the defaults stay; its four entries
        // must be numbers.
        if (j.contains("frame") && j["frame"].is_array() && j["frame"].size() == 4) {
            spec.x = j["frame"][0].get<int>();
            spec.y = j["frame"][1].get<int>();
            spec.width = j["frame"][2].get<int>();
            spec.height = j["frame"][3].get<int>();
        }
        spec.full_screen = j.value("full_screen", false);
        return spec;
    }
};

}  // namespace

int main(int argc, char** argv) {
    app a;
    a.d = XOpenDisplay(nullptr);
    if (!a.d) {
        std::fprintf(stderr, "fake_app: no display\n");
        return 1;
    }
    if (argc > 1) {
        std::ifstream file(argv[1]);
        auto script = nlohmann::json::parse(file, nullptr, false);
        if (script.is_object() && script.contains("windows")) {
            for (const auto& w : script["windows"]) a.open(app::spec_of(w));
        }
    }
    // Listening starts before "started" is printed, so a plug-in launched on that line finds the
    // socket.
    a.sdk.listen_at(std::getenv("CADRO_MEETING_SDK"));
    XSync(a.d, False);
    a.say("started");
    std::string pending;
    bool reading = true;  // a closed standard input ends the commands, not the application
    for (;;) {
        // Xlib may already have read events into its own queue, for instance during XSync. The
        // connection then has nothing to read and poll would sleep on them, so the queue is
        // emptied first.
        while (XPending(a.d) > 0) {
            XEvent e;
            XNextEvent(a.d, &e);
            a.on_event(e);
        }
        // poll ignores negative descriptors and leaves their revents 0, so closed input, no
        // listener and no peer need no separate handling.
        pollfd fds[4] = {{ConnectionNumber(a.d), POLLIN, 0},
                         {reading ? STDIN_FILENO : -1, POLLIN, 0},
                         {a.sdk.listener, POLLIN, 0},
                         {a.sdk.peer, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) continue;
        if (fds[2].revents & POLLIN) {
            int peer = ::accept4(a.sdk.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                // A new plug-in replaces the old one. It was accepted while the old socket was
                // still open, so the two descriptor numbers differ.
                if (a.sdk.peer >= 0) ::close(a.sdk.peer);
                a.sdk.peer = peer;
                a.sdk.pending.clear();
                a.say("sdk connected");
            }
        }
        // fds was filled before the accept above. If the peer has changed since, these revents
        // belong to the old socket, and recv on the new one could block.
        if (a.sdk.peer >= 0 && fds[3].fd == a.sdk.peer && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            a.on_sdk_readable();
        }
        // Any event counts, since a closed pipe can report POLLHUP without POLLIN; read then
        // returns 0 and input is switched off.
        if (fds[1].revents) {
            char buffer[4096];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                reading = false;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty()) a.command(line);
            }
        }
        // Losing the X connection is the one way out of this loop; the end of input or of the
        // plug-in is not.
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XCloseDisplay(a.d);
    return 0;
}
