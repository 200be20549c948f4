// A test process for the master endpoints: a fresh CADRO_ROOT with a features
// file, the three settings stores and the router, and calls that go through
// the router the way the user interface's messages do.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/message.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::master_testing {

using hvx::protocol::Message;
using hvx::protocol::Result;

hvx::protocol::util::StringValue string_value(std::string text);

class master_test : public hvx::ipc_testing::router_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the features file and reloads the flags.
    void set_features(std::string const& text);
    // (Re)creates the settings stores from the files as they are now.
    void reload_stores();
    // Writes the administrator's policy file (read when the stores are made).
    void set_admin_policy(std::string const& json_text);

    // Sends as the user interface (untrusted) and waits for the answer.
    std::shared_ptr<hvx::router::request> call(Message::Verb verb, std::string const& path);
    std::shared_ptr<hvx::router::request> call(Message::Verb verb, std::string const& path,
                                               google::protobuf::Message const& payload);
    // Sends as the process itself (trusted), as providers and devices do, and waits.
    std::shared_ptr<hvx::router::request> call_internal(Message::Verb verb, std::string const& path);
    std::shared_ptr<hvx::router::request> call_internal(Message::Verb verb, std::string const& path,
                                                        google::protobuf::Message const& payload);
    // Sends without waiting.
    std::shared_ptr<hvx::router::request> send(Message::Verb verb, std::string const& path);
    std::shared_ptr<hvx::router::request> send(Message::Verb verb, std::string const& path,
                                               google::protobuf::Message const& payload);

    // The request's result code and text.
    static Result::Code code(std::shared_ptr<hvx::router::request> const& r);
    static std::string what(std::shared_ptr<hvx::router::request> const& r);

    // Paths of every listed route with that verb, in listing order.
    std::vector<std::string> listed_paths(Message::Verb verb);

    std::string settings_json();

    // Runs the function on the main run loop and waits for it: endpoints are
    // made and destroyed there, as the active core does.
    void on_main_loop(std::function<void()> const& function);
    template <class T, class... Args>
    std::unique_ptr<T> make_on_main_loop(Args&&... args) {
        std::unique_ptr<T> made;
        on_main_loop([&] { made = std::make_unique<T>(std::forward<Args>(args)...); });
        return made;
    }
    template <class T>
    void destroy_on_main_loop(std::unique_ptr<T>& object) {
        on_main_loop([&] { object.reset(); });
    }
};

// Records the broadcasts of one path for its lifetime.
class broadcast_recorder {
public:
    explicit broadcast_recorder(std::string const& path);
    ~broadcast_recorder();
    broadcast_recorder(broadcast_recorder const&) = delete;
    broadcast_recorder& operator=(broadcast_recorder const&) = delete;

    std::vector<Message> messages();
    std::size_t count();
    // Waits until at least n broadcasts arrived.
    bool wait_for(std::size_t n);

private:
    std::uint32_t token_ = 0;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace hvx::master_testing
