// The action engine's executor table, and the provider executor's hold count
// with a starter that records the providers it is asked for.
#include "agent/actions/action_engine.h"
#include "agent/actions/provider_executor.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <gtest/gtest.h>

namespace {

namespace ae = hvx::action_engine;
using namespace hvx::ipc_testing;

// Answers with a fixed result and counts what it performed.
class counting_executor : public ae::action_executor {
public:
    // The destroyed counter belongs to the test and must outlive the executor; null means
    // destruction is not counted.
    counting_executor(std::int32_t type, bool answer, int* destroyed = nullptr)
        : type_(type), answer_(answer), destroyed_(destroyed) {}
    ~counting_executor() override {
        if (destroyed_) ++*destroyed_;
    }
    std::int32_t type() const override { return type_; }
    bool perform(ae::action_params const&) override {
        ++performed;
        return answer_;
    }
    int performed = 0;

private:
    std::int32_t type_;
    bool answer_;
    int* destroyed_;
};

// A record that calls itself empty, for the refusal test of the provider executor.
struct empty_record : ae::action_params {
    bool is_empty() const override { return true; }
};

class engine : public ::testing::Test {
protected:
    ae::action_engine& the() { return *engine_; }
    // Each test gets a fresh engine, held by pointer so that a test can destroy it early and see
    // what happens to its executors.
    std::unique_ptr<ae::action_engine> engine_ = std::make_unique<ae::action_engine>();
};

// Ownership moves only on success: the accepted pointer comes back null, while the refused one
// still holds the same object. The two executors give opposite answers, so execute shows which of
// them the engine kept.
TEST_F(engine, the_first_executor_of_a_type_stays_and_the_second_is_left_with_the_caller) {
    int destroyed = 0;
    std::unique_ptr<ae::action_executor> first = std::make_unique<counting_executor>(9, true, &destroyed);
    std::unique_ptr<ae::action_executor> second = std::make_unique<counting_executor>(9, false, &destroyed);
    auto* second_raw = second.get();

    EXPECT_EQ(the().add_executor(first), std::make_pair(9, true));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(the().add_executor(second), std::make_pair(9, false));
    EXPECT_EQ(second.get(), second_raw);
    EXPECT_TRUE(the().execute(9, ae::provider_params{})) << "the first one answers";
    second.reset();
    // Only the refused executor is gone; the engine still holds the first.
    EXPECT_EQ(destroyed, 1);

    // A null executor is refused with type 0.
    std::unique_ptr<ae::action_executor> none;
    EXPECT_EQ(the().add_executor(none), std::make_pair(0, false));
}

TEST_F(engine, execute_runs_the_executor_of_the_type_only) {
    auto owned = std::make_unique<counting_executor>(3, false);
    // Kept to read the count after ownership has moved; it stays valid as long as the engine holds
    // the executor.
    auto* three = owned.get();
    std::unique_ptr<ae::action_executor> executor = std::move(owned);
    the().add_executor(executor);

    // This false and the one for type 4 look alike, so the performed count tells them apart: it
    // rises to 1 here and stays there.
    EXPECT_FALSE(the().execute(3, ae::callback_params{})) << "the executor's own answer";
    EXPECT_EQ(three->performed, 1);
    EXPECT_FALSE(the().execute(4, ae::callback_params{})) << "no executor for the type";
    EXPECT_EQ(three->performed, 1);
}

TEST_F(engine, lists_its_types_in_ascending_order_and_removes_them) {
    int destroyed = 0;
    // Added out of order, so the ascending list cannot come from the order of insertion.
    for (std::int32_t type : {10, 0, 9, 6}) {
        std::unique_ptr<ae::action_executor> e = std::make_unique<counting_executor>(type, true, &destroyed);
        the().add_executor(e);
    }
    EXPECT_EQ(the().action_types(), (std::vector<std::int32_t>{0, 6, 9, 10}));
    EXPECT_TRUE(the().remove_executor(9));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(the().remove_executor(9));
    EXPECT_FALSE(the().execute(9, ae::provider_params{}));
    EXPECT_EQ(the().action_types(), (std::vector<std::int32_t>{0, 6, 10}));
    engine_.reset();
    // One was destroyed by the removal and three by the engine's end.
    EXPECT_EQ(destroyed, 4) << "the engine destroys what it holds";
}

// --- provider executor ---------------------------------------------------------

struct recorded_provider : ae::provider_process {
    // Writes its number into the fixture's list when destroyed, so the list shows which providers
    // ended and in what order. The list is held by reference and must outlive the provider.
    explicit recorded_provider(std::vector<int>& ended, int number) : ended(ended), number(number) {}
    ~recorded_provider() override { ended.push_back(number); }
    std::vector<int>& ended;
    int number;
};

class provider_executor : public router_test {
protected:
    // Stores the role before making the provider, so the numbers start at 1 and match the count of
    // starts. The lambda captures the fixture, which outlives the executors local to each test.
    ae::provider_starter starter() {
        return [this](ae::provider_role const& role) -> std::unique_ptr<ae::provider_process> {
            roles.push_back(role);
            return std::make_unique<recorded_provider>(ended, static_cast<int>(roles.size()));
        };
    }
    static ae::provider_params keep(std::string const& device) {
        ae::provider_params p;
        p.operation = ae::provider_params::register_trigger;
        p.device_id = device;
        return p;
    }
    static ae::provider_params release(std::string const& device) {
        auto p = keep(device);
        p.operation = ae::provider_params::unregister_trigger;
        return p;
    }

    std::vector<ae::provider_role> roles;
    std::vector<int> ended;
};

// The hold count goes 1, 2, 1, 0: only the step up from zero starts a provider and only the step
// down to zero ends it. The devices differ, yet share one provider.
TEST_F(provider_executor, the_first_hold_starts_the_integration_provider_and_the_last_release_ends_it) {
    ae::provider_executor executor(starter());
    EXPECT_EQ(executor.type(), 9);
    EXPECT_TRUE(executor.perform(keep("mouse")));
    EXPECT_TRUE(executor.perform(keep("keyboard")));
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0].arguments, (std::vector<std::string>{"-t", "integration"}));
    EXPECT_EQ(roles[0].route_prefixes, (std::vector<std::string>{"/internal/integration", "/app/zoom", "/app/teams"}));
    EXPECT_EQ(roles[0].project, 2);

    EXPECT_TRUE(executor.perform(release("mouse")));
    EXPECT_TRUE(ended.empty()) << "one hold is left";
    EXPECT_TRUE(executor.perform(release("keyboard")));
    EXPECT_EQ(ended, std::vector<int>{1});
    // A balanced release to zero does not log; the line appears only when a release finds the
    // count already at zero.
    EXPECT_EQ(count_log("meeting trigger count is zero"), 0);

    EXPECT_TRUE(executor.perform(release("keyboard"))) << "an unbalanced release is still accepted";
    EXPECT_EQ(count_log("meeting trigger count is zero"), 1);
    EXPECT_TRUE(executor.perform(keep("mouse")));
    // Had the extra release taken the count to -1, this hold would have brought it back to 0
    // instead of starting a second provider.
    EXPECT_EQ(roles.size(), 2u) << "the count stayed at zero: the next hold starts a provider";
}

TEST_F(provider_executor, a_provider_still_held_ends_with_the_executor) {
    {
        ae::provider_executor executor(starter());
        executor.perform(keep("presenter"));
    }
    EXPECT_EQ(ended, std::vector<int>{1});
}

TEST_F(provider_executor, each_ready_provider_gets_the_integration_init_request) {
    std::atomic<int> inits{0};
    // Takes the place of the provider's own route, counting the init requests and answering each
    // with success.
    routes().add_handler(false, this, Message::SET, ae::provider_executor::init_path,
                         [&](std::shared_ptr<hvx::router::request> r) {
                             ++inits;
                             return r->complete_success();
                         },
                         nullptr);
    ae::provider_executor executor(starter());
    executor.perform(keep("mouse"));
    ASSERT_EQ(roles.size(), 1u);
    // Called by hand, as no real process runs here. Each call must send its own request, so two
    // calls give two.
    roles[0].on_ready();
    roles[0].on_ready();  // a restarted provider announces its routes again
    EXPECT_EQ(inits, 2);
}

// The hold counts although no provider runs: the release that follows finds the count at 1 and so
// logs no zero count.
TEST_F(provider_executor, a_start_that_throws_is_logged_and_the_hold_still_counted) {
    ae::provider_executor executor([](ae::provider_role const&) -> std::unique_ptr<ae::provider_process> {
        throw std::runtime_error("no pipes left");
    });
    EXPECT_TRUE(executor.perform(keep("mouse")));
    EXPECT_EQ(count_log("[provider_executor] the provider cannot be started: no pipes left"), 1);
    EXPECT_TRUE(executor.perform(release("mouse")));
    EXPECT_EQ(count_log("meeting trigger count is zero"), 0);
}

TEST_F(provider_executor, refuses_other_records_and_unknown_operations) {
    ae::provider_executor executor(starter());
    auto odd = keep("mouse");
    // Neither of the two operations, so perform has to refuse it even though the record type is
    // right.
    odd.operation = 2;
    EXPECT_FALSE(executor.perform(odd));
    EXPECT_FALSE(executor.perform(ae::callback_params{}));
    EXPECT_FALSE(executor.perform(empty_record{}));
    // None of the refused calls got as far as the starter.
    EXPECT_TRUE(roles.empty());
}

}  // namespace
