// The SDK's bridge to a meeting application played by the test on the Unix socket that
// CADRO_MEETING_SDK names. The process's SDK is made once, at the first shared_instance().
#include "plugins/integration/zoom_sdk/zoom_sdk.h"

#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using hvx::testing::eventually;

class recording_delegate : public zoom_sdk::zoom_sdk_delegate {
public:
    void conf_event_info(zoom_sdk::record info) override { add("conf_event_info", info); }
    void conf_audio_info(zoom_sdk::record info) override { add("conf_audio_info", info); }
    void camera_info(zoom_sdk::record info) override { add("camera_info", info); }
    void screen_share_info(zoom_sdk::record info) override { add("screen_share_info", info); }
    void conf_chat_info(zoom_sdk::record info) override { add("conf_chat_info", info); }
    void im_presence_status(zoom_sdk::record info) override { add("im_presence_status", info); }
    void audio_info(zoom_sdk::record info) override { add("audio_info", info); }
    void pt_event_info(zoom_sdk::record info) override { add("pt_event_info", info); }
    void conf_device_info(zoom_sdk::record info) override { add("conf_device_info", info); }
    void ui_control_info(zoom_sdk::record info) override { add("ui_control_info", info); }

    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    void add(char const* kind, zoom_sdk::record const& info) {
        std::string text = kind;
        for (auto byte : info) text += " " + std::to_string(byte);
        std::lock_guard lock(mutex_);
        notices_.push_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

class zoom_sdk_bridge : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        log = std::make_unique<hvx::testing::log_capture>(root() / "logs");
        auto const path = (root() / "sdk.sock").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ::setenv("CADRO_MEETING_SDK", path.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CADRO_MEETING_SDK");
        if (application >= 0) ::close(application);
        if (listener >= 0) ::close(listener);
        log.reset();
        cadro_root_test::TearDown();
    }

    // The application's side of the bridge: one line to the plug-in.
    void tell(std::string const& line) {
        std::string const text = line + "\n";
        ASSERT_EQ(::send(application, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    std::unique_ptr<hvx::testing::log_capture> log;
    int listener = -1;
    int application = -1;
};

// A bridge whose reader the system refuses (a task limit reached) throws nothing and is asked for
// again on the jobs' timer: what the application sent meanwhile reaches the delegate once threads
// can be had, and the refusal is told once for the whole spell.
TEST_F(zoom_sdk_bridge, a_reader_refused_its_thread_reads_what_came_meanwhile_once_threads_can_be_had) {
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());

    auto delegate = std::make_shared<recording_delegate>();
    hvx::testing::ThreadGate gate;
    gate.Close();
    zoom_sdk::sdk_implement* sdk = nullptr;
    ASSERT_NO_THROW(sdk = zoom_sdk::shared_instance());
    ASSERT_NE(sdk, nullptr);
    application = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(application, 0);
    sdk->set_delegate(delegate);
    tell(R"({"notify": "conf_event_info", "record": "0102ff"})");
    tell(R"({"notify": "camera_info", "record": "07"})");
    EXPECT_TRUE(delegate->notices().empty());
    gate.Open();
    EXPECT_TRUE(eventually([&] { return delegate->notices().size() == 2; }));
    EXPECT_EQ(delegate->notices(), (std::vector<std::string>{"conf_event_info 1 2 255", "camera_info 7"}));
    // The start is told on the timer's thread once the reader runs, maybe after its first lines.
    auto count = [&](std::string const& message) {
        auto const messages = log->messages();
        return std::count(messages.begin(), messages.end(), message);
    };
    EXPECT_TRUE(eventually(
        [&] { return count("the meeting SDK's reader has its thread: what waited for it is taken up") == 1; }));
    EXPECT_EQ(count("No thread for the meeting SDK's reader (Resource temporarily unavailable): the meeting "
                    "application's answers and notifications wait for one"),
              1);
    sdk->set_delegate({});
}

}  // namespace
