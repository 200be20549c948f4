// The provider keeper against the process's action engine with a recording
// provider executor, and a router whose highlight routes record every request.
#include "agent/actions/action_engine.h"
#include "agent/core/agent_action_engine.h"
#include "agent/core/provider_keeper.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/util.pb.h"

#include <gtest/gtest.h>

namespace {

namespace ae = hvx::action_engine;
using namespace hvx::ipc_testing;

// Stands in for the provider executor: records each hold and release.
class recording_provider_executor : public ae::action_executor {
public:
    struct call {
        std::int32_t operation;
        std::string device_id;
        bool operator==(call const&) const = default;
    };

    std::int32_t type() const override { return ae::provider_action; }
    bool perform(ae::action_params const& params) override {
        auto const* record = accept<ae::provider_params>(params);
        if (!record) return false;
        calls.push_back({record->operation, record->device_id});
        return answer;
    }

    std::vector<call> calls;
    bool answer = true;
};

constexpr auto keep = ae::provider_params::register_trigger;
constexpr auto release = ae::provider_params::unregister_trigger;

class provider_keeper : public router_test {
protected:
    void SetUp() override {
        router_test::SetUp();
        ae::action_engine::create();
        auto owned = std::make_unique<recording_provider_executor>();
        executor = owned.get();
        std::unique_ptr<ae::action_executor> e = std::move(owned);
        ae::action_engine::instance()->add_executor(e);
        for (auto const* path : {hvx::devices::provider_keeper::registration_path,
                                 hvx::devices::provider_keeper::unregistration_path}) {
            routes().add_handler(false, this, Message::SET, path,
                                 [this](std::shared_ptr<hvx::router::request> r) {
                                     hvx::protocol::util::StringValue device;
                                     r->get_payload(device);
                                     sent.push_back(r->path() + " " + device.value());
                                     return r->complete_success();
                                 },
                                 std::make_shared<hvx::protocol::util::StringValue>());
        }
    }
    void TearDown() override {
        ae::action_engine::release();
        router_test::TearDown();
    }

    recording_provider_executor* executor = nullptr;
    std::vector<std::string> sent;
};

using call = recording_provider_executor::call;

TEST_F(provider_keeper, enabling_twice_holds_the_provider_and_registers_the_device_once) {
    hvx::devices::provider_keeper keeper("presenter-1");
    keeper.set_enabled(true);
    keeper.set_enabled(true);
    EXPECT_EQ(executor->calls, (std::vector<call>{{keep, "presenter-1"}}));
    EXPECT_EQ(sent, std::vector<std::string>{"/internal/devices/glarion/registration presenter-1"});
    EXPECT_TRUE(keeper.active());
    EXPECT_TRUE(keeper.registered());

    keeper.set_enabled(false);
    keeper.set_enabled(false);
    EXPECT_EQ(executor->calls, (std::vector<call>{{keep, "presenter-1"}, {release, "presenter-1"}}));
    EXPECT_EQ(sent.back(), "/internal/devices/glarion/unregistration presenter-1");
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(provider_keeper, a_keeper_destroyed_while_enabled_releases_and_unregisters) {
    {
        hvx::devices::provider_keeper keeper("mouse-7");
        keeper.set_enabled(true);
    }
    EXPECT_EQ(executor->calls, (std::vector<call>{{keep, "mouse-7"}, {release, "mouse-7"}}));
    EXPECT_EQ(sent, (std::vector<std::string>{"/internal/devices/glarion/registration mouse-7",
                                              "/internal/devices/glarion/unregistration mouse-7"}));
}

TEST_F(provider_keeper, a_keeper_never_enabled_sends_nothing_when_destroyed) {
    { hvx::devices::provider_keeper keeper("mouse-7"); }
    EXPECT_TRUE(executor->calls.empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(provider_keeper, a_refusal_is_logged_and_the_state_kept_so_the_next_call_asks_again) {
    hvx::devices::provider_keeper keeper("kb-2");
    executor->answer = false;
    keeper.keep_provider(true);
    EXPECT_FALSE(keeper.active());
    EXPECT_EQ(count_log("[provider_keeper] Failed to activate provider keeper for the device: kb-2"), 1);

    executor->answer = true;
    keeper.keep_provider(true);
    EXPECT_TRUE(keeper.active());
    executor->answer = false;
    keeper.keep_provider(false);
    EXPECT_TRUE(keeper.active());
    EXPECT_EQ(count_log("[provider_keeper] Failed to deactivate provider keeper for the device: kb-2"), 1);
    EXPECT_EQ(executor->calls.size(), 3u);
    executor->answer = true;
}

TEST_F(provider_keeper, without_an_engine_the_keeper_logs_and_still_registers) {
    ae::action_engine::release();
    executor = nullptr;
    hvx::devices::provider_keeper keeper("presenter-1");
    keeper.set_enabled(true);
    EXPECT_FALSE(keeper.active());
    EXPECT_TRUE(keeper.registered());
    EXPECT_EQ(count_log("[provider_keeper] Failed to activate provider keeper for the device: presenter-1"), 1);
}

// --- the agent's engine ----------------------------------------------------------

TEST(agent_action_engine, serves_every_action_type_and_runs_callbacks) {
    auto engine = hvx::create_action_engine(hvx::provider_launcher{});
    auto* made = ae::action_engine::instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->action_types(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    int runs = 0;
    ae::callback_params callback;
    callback.callback = [&] { ++runs; };
    EXPECT_TRUE(made->execute(ae::callback_action, callback));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(made->execute(ae::callback_action, ae::callback_params{})) << "no function: still true";
    EXPECT_FALSE(made->execute(ae::callback_action, ae::provider_params{}));

    engine.reset();
    EXPECT_EQ(ae::action_engine::instance(), nullptr);
}

}  // namespace
