// Which connection receives the broadcasts of which path.
#include "common/ipc/subscriptions.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace hvx::ipc_testing;
using hvx::api::subscriptions;
using hvx::ipc::generic_connection;
using hvx::router::request;

class subscription_table : public router_test {
protected:
    struct client {
        std::shared_ptr<generic_connection> connection = std::make_shared<generic_connection>();
        std::vector<std::string> received;  // paths of forwarded broadcasts
        subscriptions::forward_function forward() {
            return [this](std::shared_ptr<request> r) { received.push_back(r->message().path()); };
        }
    };

    Result subscribe(client& c, std::string const& path, bool trusted = false) {
        return table.subscribe(path, c.connection, c.forward(), trusted);
    }

    // The request the router returns: empty when no subscription handler exists.
    std::shared_ptr<request> broadcast(std::string const& path) {
        return routes().push(make_message(Message::BROADCAST, path), nullptr, true);
    }

    subscriptions table;
};

TEST_F(subscription_table, every_subscriber_gets_each_broadcast_once_whatever_the_number_of_subscribers) {
    client a, b;
    EXPECT_EQ(subscribe(a, "/devices/arrival").code(), Result::SUCCESS);
    subscribe(b, "/devices/arrival");
    subscribe(a, "/devices/removal");
    auto r = broadcast("/devices/arrival");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message().result().code(), Result::SUCCESS);
    // One router handler per path: a second would forward twice.
    EXPECT_EQ(a.received, std::vector<std::string>{"/devices/arrival"});
    EXPECT_EQ(b.received, std::vector<std::string>{"/devices/arrival"});
}

TEST_F(subscription_table, two_subscriptions_of_one_connection_need_two_unsubscribes) {
    client a;
    subscribe(a, "/devices/arrival");
    subscribe(a, "/devices/arrival");
    table.unsubscribe("/devices/arrival", a.connection);
    ASSERT_TRUE(broadcast("/devices/arrival"));
    EXPECT_EQ(a.received.size(), 1u);
    table.unsubscribe("/devices/arrival", a.connection);
    // The last subscriber gone, the router handler is gone too.
    EXPECT_FALSE(broadcast("/devices/arrival"));
    EXPECT_EQ(a.received.size(), 1u);
    table.unsubscribe("/devices/arrival", a.connection);  // not subscribed: nothing happens
    table.unsubscribe("/never", a.connection);
}

TEST_F(subscription_table, a_closed_connection_loses_all_its_subscriptions_whatever_their_count) {
    client a, b;
    subscribe(a, "/devices/arrival");
    subscribe(a, "/devices/arrival");
    subscribe(a, "/devices/removal");
    subscribe(b, "/devices/removal");
    table.remove_connection(a.connection);
    EXPECT_FALSE(broadcast("/devices/arrival"));
    ASSERT_TRUE(broadcast("/devices/removal"));
    EXPECT_TRUE(a.received.empty());
    EXPECT_EQ(b.received, std::vector<std::string>{"/devices/removal"});
}

TEST_F(subscription_table, an_expired_connection_still_finds_its_entry) {
    client a;
    subscribe(a, "/devices/arrival");
    std::weak_ptr<generic_connection> weak = a.connection;
    a.connection.reset();
    table.remove_connection(weak);
    EXPECT_FALSE(broadcast("/devices/arrival"));
}

TEST_F(subscription_table, untrusted_sessions_may_not_subscribe_to_internal_paths) {
    client a;
    auto const refused = subscribe(a, "/internal/client_connected");
    EXPECT_EQ(refused.code(), Result::UNAUTHORIZED);
    EXPECT_EQ(refused.what(), "Client tried to use internal API");
    hvx::router::broadcast("/internal/client_connected");
    EXPECT_TRUE(a.received.empty());

    EXPECT_EQ(subscribe(a, "/internal/client_connected", true).code(), Result::SUCCESS);
    hvx::router::broadcast("/internal/client_connected");
    EXPECT_EQ(a.received.size(), 1u);
}

TEST_F(subscription_table, a_router_that_does_not_protect_internal_paths_lets_them_be_subscribed) {
    make_router("updater", false, true);
    subscriptions own;
    client a;
    EXPECT_EQ(own.subscribe("/internal/x", a.connection, a.forward()).code(), Result::SUCCESS);
}

TEST_F(subscription_table, a_broadcast_racing_the_last_unsubscribe_is_answered_with_minus_one) {
    std::shared_ptr<request> caught;
    routes().add_handler(false, nullptr, Message::SUBSCRIBE, "/devices/arrival",
                         [&](std::shared_ptr<request> r) {
                             caught = r;
                             return 0;
                         },
                         nullptr);
    broadcast("/devices/arrival");
    ASSERT_TRUE(caught);
    table.on_broadcast(caught);
    EXPECT_EQ(caught->message().result().code(), Result::INVALID_ARG);
    EXPECT_EQ(caught->message().result().what(), "Client unsubscribed before response arrived.");
}

TEST_F(subscription_table, subscribers_receive_in_key_order_each_exactly_once) {
    std::vector<std::shared_ptr<generic_connection>> connections(5);
    std::vector<generic_connection*> order;
    for (auto& c : connections) {
        c = std::make_shared<generic_connection>();
        auto* raw = c.get();
        table.subscribe("/p", c, [&order, raw](std::shared_ptr<request>) { order.push_back(raw); });
    }
    broadcast("/p");
    auto sorted = connections;
    std::sort(sorted.begin(), sorted.end(), std::owner_less<std::shared_ptr<generic_connection>>());
    std::vector<generic_connection*> expected;
    for (auto& c : sorted) expected.push_back(c.get());
    EXPECT_EQ(order, expected);
}

TEST_F(subscription_table, a_forward_function_may_change_subscriptions_without_deadlock) {
    client a;
    client b;
    subscribe(b, "/p");
    table.subscribe("/p", a.connection, [&](std::shared_ptr<request>) {
        table.unsubscribe("/p", b.connection);
        table.subscribe("/q", a.connection, a.forward());
    });
    within_deadline([&] { broadcast("/p"); });
    ASSERT_TRUE(broadcast("/q"));
    EXPECT_EQ(a.received, std::vector<std::string>{"/q"});
}

TEST_F(subscription_table, a_destroyed_table_leaves_no_handler_in_the_router) {
    {
        subscriptions short_lived;
        client a;
        short_lived.subscribe("/p", a.connection, a.forward());
        ASSERT_TRUE(broadcast("/p"));
    }
    EXPECT_FALSE(broadcast("/p"));
}

}  // namespace
