// The SDK's two stand-ins; see zoom_sdk.h and docs/meeting-sdk.md.
#include "plugins/integration/zoom_sdk/zoom_sdk.h"

#include "common/util/log.h"
#include "common/util/thread_retry.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zoom_sdk {
namespace {

// Turns the SDK's calls into JSON lines on a socket and the lines that come back into answers or
// delegate calls. A command gets a fresh id in call, goes out through send, and sleeps until the
// reading thread has put the answer of that id into answers_. Notifications take the other branch
// of on_line, are decoded by from_hex and reach the delegate through deliver. Three separate
// mutexes guard writing, answers and delivery, so a slow delegate holds up neither a sender nor
// the answer table's lock. When no socket can be reached, make_instance hands out the refusing
// implementation instead.
constexpr auto reply_limit = std::chrono::seconds(1);
// Returned wherever an accepted command would give 0, both without an SDK and when the bridge gets
// no usable integer back. An application that itself answers -1 looks the same to the caller.
constexpr std::int32_t no_answer = -1;

// The SDK is not there: nothing registers and nothing is notified.
class absent_sdk : public sdk_implement {
public:
    void set_delegate(std::weak_ptr<zoom_sdk_delegate>) override {}
    available_features get_sdk_available_features() override { return {}; }
    bool register_feature(available_features const&) override { return false; }
    void set_conf_event_cmd(std::int32_t) override {}
    std::int32_t set_conf_audio_cmd(std::int32_t) override { return no_answer; }
    std::int32_t set_camera_cmd(std::int32_t) override { return no_answer; }
    std::int32_t set_conf_chat_cmd(std::int32_t) override { return no_answer; }
    std::int32_t set_screen_share_cmd(std::int32_t) override { return no_answer; }
};

// Two characters make one byte: "10ff" gives 16 and 255, while "abc" is refused for its odd
// length. An empty text gives an empty record, which is not the same as no record.
std::optional<record> from_hex(std::string const& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    record bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long value = std::strtol(pair, &end, 16);
        // strtol stops at the first character it cannot use. For "4g" it stops after one
        // character, so end is pair + 1 and the whole text is refused, not just this byte.
        if (end != pair + 2) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The meeting application's side of the SDK over a Unix socket: one JSON
// object a line each way. Commands carry an id and wait for the answer of
// that id; notifications arrive on this object's reading thread.
class bridge_sdk : public sdk_implement {
public:
    explicit bridge_sdk(int socket) : socket_(socket) {
        // With no pipe both ends stay -1, and that value is what read_loop and the destructor test
        // before they use either end.
        if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        // A reader the system refuses (a task limit reached) is asked for again on the jobs'
        // timer; what the application sends meanwhile waits in the socket, and a command waits
        // its second for the answer as before.
        start_ = std::make_unique<hvx::util::thread_start_retry>(
            "the meeting SDK's reader", "the meeting application's answers and notifications",
            hvx::util::thread_start_retry::start_of(start_mutex_, stopping_, reader_, [this] { read_loop(); }));
    }

    ~bridge_sdk() override {
        {
            std::lock_guard lock(start_mutex_);
            // The flag is set under the start mutex and start_ is dropped before reader_ is looked
            // at, so the order here is stop, end the retries, wake, join, close.
            stopping_ = true;
        }
        start_.reset();
        if (wake_[1] >= 0) {
            char byte = 0;
            [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
        }
        // The join comes before the descriptors are closed because the reading thread still polls
        // them; a closed number could be handed out again to another open file.
        if (reader_.joinable()) reader_.join();
        ::close(socket_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

    void set_delegate(std::weak_ptr<zoom_sdk_delegate> delegate) override {
        {
            // deliver holds this mutex for the whole delegate call, so set_delegate waits for a
            // running notification to end. For the same reason a delegate must not call
            // set_delegate from inside a notification, as the mutex is not recursive.
            std::lock_guard lock(delivery_mutex_);
            delegate_ = std::move(delegate);
        }
        // Sent without an id, so nobody waits for a reply, and the result of the write is not
        // passed on.
        send({{"cmd", "setDelegate"}});
    }

    available_features get_sdk_available_features() override {
        auto answer = call({{"cmd", "GetSDKAvailableFeatures"}});
        if (answer && answer->is_string()) return {answer->get<std::string>()};
        return {};
    }

    bool register_feature(available_features const& features) override {
        auto answer = call({{"cmd", "RegisterFeature"}, {"arg", features.value}});
        return answer && answer->is_boolean() && answer->get<bool>();
    }

    void set_conf_event_cmd(std::int32_t command) override { send({{"cmd", "SetConfEventCmd"}, {"arg", command}}); }
    std::int32_t set_conf_audio_cmd(std::int32_t command) override { return command_result("SetConfAudioCmd", command); }
    std::int32_t set_camera_cmd(std::int32_t command) override { return command_result("SetCameraCmd", command); }
    std::int32_t set_conf_chat_cmd(std::int32_t command) override { return command_result("SetConfChatCmd", command); }
    std::int32_t set_screen_share_cmd(std::int32_t command) override {
        return command_result("SetScreenShareCmd", command);
    }

private:
    std::int32_t command_result(char const* name, std::int32_t command) {
        auto answer = call({{"cmd", name}, {"arg", command}});
        // The type is checked before the conversion because the application may put any JSON value
        // in the result; a string or null counts as no answer.
        if (!answer || !answer->is_number_integer()) return no_answer;
        return answer->get<std::int32_t>();
    }

    bool send(nlohmann::json message) {
        std::string const line = message.dump() + "\n";
        // Held until the whole line is out. The socket may take a line in several pieces, and a
        // second thread writing between them would break both lines.
        std::lock_guard lock(write_mutex_);
        std::size_t done = 0;
        while (done < line.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // would by default end the process.
            ssize_t n = ::send(socket_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The answer to one command; none when the application does not answer
    // within a second.
    std::optional<nlohmann::json> call(nlohmann::json message) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(answers_mutex_);
            // Counting up under the lock gives each command its own id, the first being 1, so
            // simultaneous callers cannot take each other's answers.
            id = ++next_id_;
        }
        message["id"] = id;
        if (!send(std::move(message))) return std::nullopt;
        std::unique_lock lock(answers_mutex_);
        // The answer may arrive before this wait begins; the condition is tested first, so it is
        // found at once. closed_ ends the wait early when the reader has gone. Called from a
        // notification, this would wait out the limit, since the reading thread is the one that
        // stores answers.
        answered_.wait_for(lock, reply_limit, [&] { return answers_.count(id) != 0 || closed_; });
        auto at = answers_.find(id);
        if (at == answers_.end()) return std::nullopt;
        auto answer = std::move(at->second);
        answers_.erase(at);
        return answer;
    }

    void read_loop() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Without a pipe only the socket is polled, and the second entry keeps the zero
            // revents it was initialised with, so the next test does not fire.
            if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) continue;
            if (fds[1].revents != 0) break;
            ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            // One read can hold several lines or only part of one. After a full line and half of
            // the next, the first is handled and the half stays in pending until its newline
            // comes.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty()) on_line(line);
            }
        }
        std::lock_guard lock(answers_mutex_);
        // Set once the loop ends, whatever ended it, so that commands still waiting return without
        // sitting out their limit.
        closed_ = true;
        answered_.notify_all();
    }

    void on_line(std::string const& line) {
        // With exceptions turned off a bad line yields a discarded value, which is not an object,
        // so the next test catches it and the reading thread goes on.
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object()) {
            hvx::util::log_error("[Zoom] Unreadable line from the meeting SDK\n");
            return;
        }
        if (message.contains("id") && message.contains("result") && message["id"].is_number_unsigned()) {
            std::lock_guard lock(answers_mutex_);
            answers_[message["id"].get<std::uint64_t>()] = message["result"];
            // All waiters are woken because each waits for its own id; waking just one might pick
            // a thread whose answer is not there yet.
            answered_.notify_all();
            return;
        }
        if (!message.contains("notify") || !message["notify"].is_string() || !message.contains("record") ||
            !message["record"].is_string()) {
            hvx::util::log_error("[Zoom] Unknown message from the meeting SDK\n");
            return;
        }
        auto bytes = from_hex(message["record"].get<std::string>());
        if (!bytes) {
            hvx::util::log_error("[Zoom] Unreadable record from the meeting SDK\n");
            return;
        }
        deliver(message["notify"].get<std::string>(), std::move(*bytes));
    }

    void deliver(std::string const& kind, record bytes) {
        using method = void (zoom_sdk_delegate::*)(record);
        static std::map<std::string, method> const methods = {
            {"conf_event_info", &zoom_sdk_delegate::conf_event_info},
            {"conf_audio_info", &zoom_sdk_delegate::conf_audio_info},
            {"camera_info", &zoom_sdk_delegate::camera_info},
            {"screen_share_info", &zoom_sdk_delegate::screen_share_info},
            {"conf_chat_info", &zoom_sdk_delegate::conf_chat_info},
            {"im_presence_status", &zoom_sdk_delegate::im_presence_status},
            {"audio_info", &zoom_sdk_delegate::audio_info},
            {"pt_event_info", &zoom_sdk_delegate::pt_event_info},
            {"conf_device_info", &zoom_sdk_delegate::conf_device_info},
            {"ui_control_info", &zoom_sdk_delegate::ui_control_info},
        };
        auto at = methods.find(kind);
        if (at == methods.end()) {
            hvx::util::log_error("[Zoom] Unknown notification %s from the meeting SDK\n", kind.c_str());
            return;
        }
        std::lock_guard lock(delivery_mutex_);
        // Locking the weak pointer keeps the delegate alive for the length of the call. If it has
        // already been destroyed the notification is dropped without a log line.
        if (auto delegate = delegate_.lock()) ((*delegate).*(at->second))(std::move(bytes));
    }

    int socket_;
    int wake_[2] = {-1, -1};
    std::mutex start_mutex_;  // over the reader's start and the stop
    bool stopping_ = false;
    std::thread reader_;
    // Declared after the mutex, the flag and the thread it is built from, since members are
    // initialised and destroyed by declaration order.
    std::unique_ptr<hvx::util::thread_start_retry> start_;
    std::mutex write_mutex_;
    std::mutex delivery_mutex_;
    std::weak_ptr<zoom_sdk_delegate> delegate_;
    std::mutex answers_mutex_;
    std::condition_variable answered_;
    std::map<std::uint64_t, nlohmann::json> answers_;
    std::uint64_t next_id_ = 0;
    bool closed_ = false;
};

std::unique_ptr<sdk_implement> make_instance() {
    char const* path = std::getenv("CADRO_MEETING_SDK");
    if (path == nullptr || *path == 0) return std::make_unique<absent_sdk>();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit too: where sun_path has 108 bytes, as on Linux, 107 characters pass
    // and 108 are refused.
    if (std::strlen(path) >= sizeof address.sun_path) {
        hvx::util::log_error("[Zoom] Meeting SDK socket path too long\n");
        return std::make_unique<absent_sdk>();
    }
    std::strcpy(address.sun_path, path);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0) ::close(s);
        hvx::util::log_info("[Zoom] No meeting SDK at %s\n", path);
        return std::make_unique<absent_sdk>();
    }
    return std::make_unique<bridge_sdk>(s);
}

}  // namespace

sdk_implement* shared_instance() {
    // A function-local static is initialised once even when several threads arrive together. The
    // choice is then fixed: an application started later is not picked up by this process.
    static std::unique_ptr<sdk_implement> const instance = make_instance();
    return instance.get();
}

}  // namespace zoom_sdk
