// The presenter highlight manager through the router, with the real provider
// link over in-process pipes standing for the highlight provider.
#include "agent/core/master/glarion_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "agent/core/master/tests/master_test_support.h"
#include "common/ipc/route_paths.h"
#include "common/ipc/tests/fake_ports.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::master_testing;
using hvx::protocol::graphics::GlarionCapabilities;
using hvx::protocol::graphics::GlarionPermission;
using hvx::protocol::graphics::GlarionQueryPermission;
using hvx::protocol::presentation::PresentationState;
using hvx::protocol::util::StringValue;
using ::testing::ElementsAre;
namespace master = hvx::master;

// The app name is the same for each state, so the tests tell presentations apart by the flag and
// the process id, the two values that broadcast_presentations() reads back.
PresentationState presentation(bool in_presentation, std::uint32_t process_id) {
    PresentationState p;
    p.set_in_presentation(in_presentation);
    p.set_process_id(process_id);
    p.set_app_name("Slides");
    return p;
}

// One highlight provider process: its pipes, and whether it still runs.
class provider_port : public hvx::ipc_testing::fake_server_port {
public:
    // Construction and destruction move the shared count, so it equals the number of ports alive.
    // It is atomic, so a test may read it while another thread drops a port.
    explicit provider_port(std::atomic<int>& running) : running_(running) { ++running_; }
    ~provider_port() override { --running_; }

private:
    // This refers to the fixture's running_, so a port must be gone before the fixture is.
    // TearDown() sees to that by destroying the manager first.
    std::atomic<int>& running_;
};

class glarion_test : public master_test {
protected:
    // The recorders exist before the manager, so a broadcast it sends from its construction on is
    // recorded too.
    void SetUp() override {
        master_test::SetUp();
        presentations_ = std::make_unique<broadcast_recorder>(master::paths::glarion_presentation_status);
        permissions_ = std::make_unique<broadcast_recorder>(master::paths::glarion_permission);
        make_manager();
    }
    // The manager goes first and on the main loop, as it was made there. Its callbacks hold this
    // fixture's pointer, and the recorders and the base fixture must still stand while it shuts
    // down.
    void TearDown() override {
        destroy_on_main_loop(manager_);
        presentations_.reset();
        permissions_.reset();
        master_test::TearDown();
    }

    // Also called in the middle of a test to build a second manager. The old one must be destroyed
    // first, and preflight_ set before the call.
    void make_manager() {
        master::platform_queries queries;
        // Reads preflight_ when called, not when the lambda is made, so changing the field later
        // changes what the system would answer.
        queries.has_screen_capture_access = [this] { return preflight_; };
        // Only counts and agrees. It leaves preflight_ alone, so a test can tell a prompt from a
        // plain check by requests_.
        queries.request_screen_capture_access = [this] {
            ++requests_;
            return true;
        };
        hvx::provider_launcher launcher;
        launcher.executable = "CadroProvider";
        // No process starts: the arguments are noted and a pipe port is handed over. The caller
        // owns the port and port_ only borrows it, so port_ may be used only while that provider
        // runs. A later launch replaces it.
        launcher.start_process = [this](std::filesystem::path const&, std::vector<std::string> const& arguments)
            -> std::unique_ptr<hvx::ipc::server_port> {
            launches_.push_back(arguments);
            auto port = std::make_unique<provider_port>(running_);
            port_ = port.get();
            return port;
        };
        // The clock stands still, so the launcher never sees time pass between two starts.
        launcher.now = [] { return std::int64_t{100000}; };
        // The function to be run later is dropped and an empty job returned. A start that shows up
        // in launches_ therefore came from a call or a broadcast, never from a delay.
        launcher.schedule = [](std::function<void()>, std::chrono::seconds) {
            return hvx::util::async_job::create([] {});
        };
        manager_ = make_on_main_loop<master::glarion_manager>(queries, launcher);
    }

    std::shared_ptr<hvx::router::request> register_device(std::string const& id) {
        return call_internal(Message::SET, master::paths::glarion_registration, string_value(id));
    }
    std::shared_ptr<hvx::router::request> unregister_device(std::string const& id) {
        return call_internal(Message::SET, master::paths::glarion_unregistration, string_value(id));
    }
    void provider_reports(PresentationState const& state) {
        call_internal(Message::BROADCAST, master::paths::glarion_presentation_update, state);
    }
    // The main loop is drained first so that broadcasts still queued there are counted. The result
    // holds everything since SetUp(), which is why a test after only the newest one takes back().
    std::vector<std::pair<bool, std::uint32_t>> broadcast_presentations() {
        drain_main_loop();
        std::vector<std::pair<bool, std::uint32_t>> out;
        for (auto const& m : presentations_->messages()) {
            PresentationState p;
            m.payload().UnpackTo(&p);
            out.emplace_back(p.in_presentation(), p.process_id());
        }
        return out;
    }

    bool preflight_ = true;
    int requests_ = 0;
    // One entry for each start, kept after that provider has ended. Its size counts starts, while
    // running_ counts the providers alive now.
    std::vector<std::vector<std::string>> launches_;
    std::atomic<int> running_{0};
    provider_port* port_ = nullptr;
    std::unique_ptr<master::glarion_manager> manager_;
    std::unique_ptr<broadcast_recorder> presentations_;
    std::unique_ptr<broadcast_recorder> permissions_;
};

TEST_F(glarion_test, the_capabilities_are_the_highlight_librarys_limits) {
    auto r = call(Message::GET, master::paths::glarion_capabilities);
    GlarionCapabilities c;
    ASSERT_TRUE(r->get_payload(c));
    // The row keeps a reference into c, so c must outlive the loop below.
    struct row {
        GlarionCapabilities::Effect const& effect;
        float min, max, step, size;
        std::uint32_t color;
        bool secondary;
        std::uint32_t secondary_color;
    };
    for (auto const& e : {row{c.vignette(), 10, 80, 1, 40, 0xB2000000, false, 0},
                          row{c.magnifier(), 10, 80, 1, 40, 0xFFFFFFFF, true, 0xFF000000},
                          row{c.laser(), 1, 25, 1, 4, 0xFFFF0900, false, 0}}) {
        EXPECT_EQ(e.effect.size().min(), e.min);
        EXPECT_EQ(e.effect.size().max(), e.max);
        EXPECT_EQ(e.effect.size().step(), e.step);
        EXPECT_EQ(e.effect.size().default_(), e.size);
        EXPECT_EQ(e.effect.color().default_(), e.color);
        EXPECT_EQ(e.effect.has_secondary_color(), e.secondary);
        // An unset secondary colour reads as the default message, whose value is 0. The rows
        // without one therefore expect 0 here.
        EXPECT_EQ(e.effect.secondary_color().default_(), e.secondary_color);
    }
}

TEST_F(glarion_test, the_provider_runs_exactly_while_devices_are_registered) {
    EXPECT_EQ(running_, 0);
    EXPECT_EQ(code(register_device("presenter-1")), Result::SUCCESS);
    EXPECT_EQ(code(register_device("presenter-2")), Result::SUCCESS);
    auto twice = register_device("presenter-1");
    EXPECT_EQ(code(twice), Result::FAULTED);
    EXPECT_EQ(what(twice), "Device is already registered");
    // Three registrations, one of them refused, led to one launch: neither the second device nor
    // the duplicate starts another provider.
    EXPECT_THAT(launches_, ElementsAre(std::vector<std::string>{"-t", "glarion"}));
    EXPECT_EQ(running_, 1);

    auto unknown = unregister_device("presenter-9");
    EXPECT_EQ(what(unknown), "Device not found in registered devices");
    EXPECT_EQ(code(unregister_device("presenter-1")), Result::SUCCESS);
    EXPECT_EQ(running_, 1);
    EXPECT_EQ(code(unregister_device("presenter-2")), Result::SUCCESS);
    // The count is read right after the reply, so the provider must be gone by the time the last
    // unregistration is answered.
    EXPECT_EQ(running_, 0);
    for (auto const* path : {master::paths::glarion_registration, master::paths::glarion_unregistration}) {
        // A payload of another message type is refused with INVALID_ARG. The calls after the loop
        // send no payload at all and get the route's own text.
        auto wrong = call_internal(Message::SET, path, GlarionPermission());
        EXPECT_EQ(code(wrong), Result::INVALID_ARG);
    }
    EXPECT_EQ(what(call_internal(Message::SET, master::paths::glarion_registration)),
              "Glarion registration wrong format");
    EXPECT_EQ(what(call_internal(Message::SET, master::paths::glarion_unregistration)),
              "Glarion unregistration wrong format");
}

TEST_F(glarion_test, the_first_presentation_is_followed_until_its_own_end) {
    register_device("presenter-1");
    provider_reports(presentation(true, 100));
    provider_reports(presentation(true, 200));   // a second start is ignored
    provider_reports(presentation(false, 200));  // the end of another process changes nothing
    provider_reports(presentation(false, 100));
    provider_reports(presentation(true, 300));
    // Five reports give three broadcasts: 100 starts, 100 ends, and 300 is followed because
    // nothing was tracked by then. Both reports of 200 fell inside the run of 100 and left no
    // trace.
    EXPECT_THAT(broadcast_presentations(),
                ElementsAre(std::pair{true, 100u}, std::pair{false, 100u}, std::pair{true, 300u}));
    auto wrong = call_internal(Message::BROADCAST, master::paths::glarion_presentation_update, string_value("x"));
    EXPECT_EQ(what(wrong), "Presentation state wrong format");
}

TEST_F(glarion_test, a_new_registration_hears_of_a_running_presentation_and_the_last_one_leaving_ends_it) {
    register_device("presenter-1");
    provider_reports(presentation(true, 100));
    register_device("presenter-2");
    unregister_device("presenter-1");
    unregister_device("presenter-2");
    // The second start of 100 is the repeat for presenter-2. The end comes from the last device
    // leaving, as the provider never reported one. presenter-1 leaving before it broadcasts
    // nothing.
    EXPECT_THAT(broadcast_presentations(),
                ElementsAre(std::pair{true, 100u}, std::pair{true, 100u}, std::pair{false, 100u}));
    // Nothing is tracked any more: the next start is followed.
    provider_reports(presentation(true, 400));
    EXPECT_EQ(broadcast_presentations().back(), (std::pair{true, 400u}));
}

TEST_F(glarion_test, the_permission_is_the_stored_one_and_a_prompt_asks_the_system) {
    // The check inside is an EXPECT because an ASSERT returns without a value, which a lambda that
    // returns bool does not allow.
    auto query = [&](bool prompt) {
        GlarionQueryPermission q;
        q.set_prompt(prompt);
        GlarionPermission answer;
        EXPECT_TRUE(call(Message::GET, master::paths::glarion_permission, q)->get_payload(answer));
        return answer.granted();
    };
    EXPECT_TRUE(query(false));
    EXPECT_EQ(requests_, 0);
    EXPECT_TRUE(query(true));
    EXPECT_EQ(requests_, 1);

    GlarionPermission revoked;
    revoked.set_granted(false);
    EXPECT_EQ(code(call_internal(Message::BROADCAST, master::paths::glarion_provider_permission, revoked)),
              Result::SUCCESS);
    // preflight_ is still true here, so the refusal can only come from the stored value that the
    // provider's broadcast changed.
    EXPECT_FALSE(query(false));
    ASSERT_TRUE(permissions_->wait_for(1));
    GlarionPermission relayed;
    permissions_->messages()[0].payload().UnpackTo(&relayed);
    EXPECT_FALSE(relayed.granted());
    auto wrong = call(Message::GET, master::paths::glarion_permission, string_value("x"));
    EXPECT_EQ(what(wrong), "Glarion Permission wrong format");
}

TEST_F(glarion_test, a_ready_provider_is_asked_for_its_permission) {
    register_device("presenter-1");
    // port_ stays null until the launch, hence the test for it before its start count is read.
    ASSERT_TRUE(hvx::ipc_testing::eventually([&] { return port_ && port_->starts == 1; }));
    auto connection = port_->open(0);
    // The agent sends one message by itself on the new connection. The provider answers with its
    // routes only after that, and the message at index 1 is what the answer set off.
    ASSERT_TRUE(port_->wait_sent(nullptr, 1));
    hvx::protocol::Routes provided;
    auto* route = provided.add_route();
    route->set_verb(Message::SET);
    route->set_path(master::paths::glarion_provider_permission);
    auto answer = hvx::ipc_testing::make_message(Message::GET, hvx::router::paths::remote_routes, provided);
    answer.set_origin("glarion");
    answer.mutable_result()->set_code(Result::SUCCESS);
    port_->data(connection, hvx::util::protobuf::to_json_text(answer, true, true) + "\n");
    ASSERT_TRUE(port_->wait_sent(nullptr, 2));
    auto const asked = hvx::ipc_testing::decode_sent(port_->sent_to()[1]);
    EXPECT_EQ(asked.verb(), Message::SET);
    EXPECT_EQ(asked.path(), master::paths::glarion_provider_permission);
}

TEST_F(glarion_test, the_provider_restarts_only_when_a_client_connects_after_one_was_lost) {
    hvx::router::broadcast(hvx::router::paths::client_connected);
    register_device("presenter-1");
    hvx::router::broadcast(hvx::router::paths::client_connected);
    drain_main_loop();
    // Neither the connection before any device was registered nor the one with the provider still
    // connected adds a launch; the one start is the registration's.
    EXPECT_EQ(launches_.size(), 1u);
    hvx::router::broadcast(hvx::router::paths::client_disconnected);
    hvx::router::broadcast(hvx::router::paths::client_connected);
    hvx::router::broadcast(hvx::router::paths::client_connected);
    drain_main_loop();
    // The loss alone starts nothing; the first connection after it makes launch two, and the next
    // one finds no loss left to make good. One provider running shows that the lost one was
    // released.
    EXPECT_EQ(launches_.size(), 2u);
    EXPECT_EQ(running_, 1);
}

TEST_F(glarion_test, without_devices_a_lost_client_starts_nothing) {
    hvx::router::broadcast(hvx::router::paths::client_disconnected);
    hvx::router::broadcast(hvx::router::paths::client_connected);
    drain_main_loop();
    EXPECT_TRUE(launches_.empty());
}

TEST_F(glarion_test, the_permission_known_at_start_is_the_systems) {
    // SetUp() has already built a manager while preflight_ was true, so it is replaced by one that
    // finds the access refused when it starts.
    destroy_on_main_loop(manager_);
    preflight_ = false;
    make_manager();
    GlarionPermission answer;
    ASSERT_TRUE(call(Message::GET, master::paths::glarion_permission, GlarionQueryPermission())->get_payload(answer));
    EXPECT_FALSE(answer.granted());
}

}  // namespace
