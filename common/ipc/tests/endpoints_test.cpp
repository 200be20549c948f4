// Endpoints, broadcasters and device responders: routes live as long as the
// object that registered them.
#include "common/ipc/endpoint_base.h"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/tests/ipc_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace hvx::ipc_testing;
using hvx::protocol::Routes;
using hvx::router::request;

// Checks what three kinds of owner register and what they take back: endpoints and broadcasters
// against a real router, and device responders against a linker that only records calls. The
// router tests see the registered routes from outside, by requesting the /routes listing or
// pushing to a path and reading the result. The responder tests compare the links handed to the
// linker with those withdrawn. Inner scopes and explicit resets end an owner's life in mid-test,
// so that the effect of its destructor can be checked.
class sample_endpoint : public hvx::router::endpoint_base {
public:
    sample_endpoint() {
        add_get_set_broadcast("/app/all", [this](std::shared_ptr<request> r) { return serve(r); },
                              std::make_shared<Routes>());
        add_remove("/app/custom", [this](std::shared_ptr<request> r) { return serve(r); }, nullptr);
        // A second GET is not made and nothing complains.
        add_get("/app/all", [this](std::shared_ptr<request> r) { return serve(r); }, nullptr);
    }
    request::status serve(std::shared_ptr<request> r) {
        ++served;
        return r->complete_success();
    }
    int served = 0;
};

class endpoints : public router_test {};

TEST_F(endpoints, get_set_broadcast_is_listed_with_payload_types_and_a_plain_broadcast) {
    sample_endpoint endpoint;
    auto listing_request = routes().push(make_message(Message::GET, "/routes"), nullptr, true);
    ASSERT_TRUE(listing_request->wait());
    Routes listing;
    ASSERT_TRUE(listing_request->get_payload(listing));
    // Keyed by verb, so the refused second GET shows in the payload: it was added without a
    // prototype, and had it replaced the first, GET would map to an empty string here.
    std::map<int, std::string> app_all;
    for (auto const& route : listing.route()) {
        if (route.path() == "/app/all") app_all[route.verb()] = route.payload();
    }
    // The prototype given to the combined call applies to GET and SET; the broadcast is listed
    // without a payload type.
    EXPECT_EQ(app_all, (std::map<int, std::string>{{Message::GET, "hvx.protocol.Routes"},
                                                   {Message::SET, "hvx.protocol.Routes"},
                                                   {Message::BROADCAST, ""}}));
    EXPECT_TRUE(routes().push(make_message(Message::REMOVE, "/app/custom"), nullptr, true)->wait());
    // Only the REMOVE reached serve; the listing request is answered elsewhere and does not count.
    EXPECT_EQ(endpoint.served, 1);
}

TEST_F(endpoints, destroying_an_endpoint_cancels_its_queued_requests_and_leaves_other_endpoints_alone) {
    auto doomed = std::make_unique<sample_endpoint>();
    hvx::router::endpoint_base other;
    int other_served = 0;
    other.add_get("/other", [&](std::shared_ptr<request> r) {
        ++other_served;
        return r->complete_success();
    }, nullptr);

    // With the main loop held, the three requests stay queued, so the endpoint is destroyed while
    // two of them still wait for its handlers.
    auto release = hold_main_loop();
    auto a = routes().push(make_message(Message::GET, "/app/all"), nullptr, false);
    auto b = routes().push(make_message(Message::SET, "/app/all"), nullptr, false);
    auto c = routes().push(make_message(Message::GET, "/other"), nullptr, false);
    doomed.reset();
    // Read before the loop is released: the cancelling is done by the endpoint's destruction
    // itself and does not need the loop to run.
    EXPECT_EQ(a->message().result().code(), Result::CANCELLED);
    EXPECT_EQ(b->message().result().what(), "cancelled");
    release();
    // The request for the other endpoint was queued behind the two cancelled ones and still runs
    // once the loop goes on.
    EXPECT_TRUE(c->wait());
    EXPECT_EQ(other_served, 1);
    EXPECT_EQ(routes().push(make_message(Message::GET, "/app/all"), nullptr, true)->message().result().code(),
              Result::NO_SUCH_PATH);
}

TEST_F(endpoints, a_broadcaster_declares_its_paths_for_its_lifetime) {
    std::vector<std::string> listed;
    // Fetches the listing afresh and replaces the earlier content, so one call inside the scope
    // and one after it can be compared.
    auto list = [&] {
        auto r = routes().push(make_message(Message::GET, "/routes"), nullptr, true);
        r->wait();
        Routes listing;
        r->get_payload(listing);
        listed.clear();
        for (auto const& route : listing.route()) listed.push_back(route.path());
    };
    {
        hvx::router::broadcaster declarations;
        declarations.register_broadcast("/dfu_progress");
        // An empty path is refused with a log line, and the broadcast declared before it stays
        // listed.
        declarations.register_broadcast("");
        EXPECT_EQ(count_log("Unable to register broadcast []"), 1);
        list();
        EXPECT_NE(std::find(listed.begin(), listed.end(), "/dfu_progress"), listed.end());
    }
    list();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "/dfu_progress"), listed.end());
}

// The linker as the device manager is to the responders: a record of calls.
class recording_linker : public hvx::router::protobuf_linker {
public:
    void register_link(hvx::router::protobuf_link const& link, std::shared_ptr<google::protobuf::Message> p) override {
        registered.push_back(link);
        prototypes.push_back(p);
    }
    void unregister_link(hvx::router::protobuf_link const& link) override { unregistered.push_back(link); }
    std::vector<hvx::router::protobuf_link> registered;
    std::vector<std::shared_ptr<google::protobuf::Message>> prototypes;
    std::vector<hvx::router::protobuf_link> unregistered;
};

// Only fills the handler argument: the recording linker stores links and does not call them.
request::status ignore(std::shared_ptr<request>) { return 0; }

TEST(protobuf_responder, links_carry_verb_path_and_device_id_and_go_with_the_responder) {
    // Declared before the responder, here and in the tests below, so that it is destroyed after
    // it: a responder calls its linker from its destructor.
    recording_linker linker;
    {
        hvx::router::protobuf_responder device("cam-1", linker);
        device.add_get_set_remove_broadcast("/devices/cam-1/zoom", ignore, std::make_shared<Routes>());
        // One call makes four links, in the order GET, SET, REMOVE, BROADCAST. The broadcast has
        // neither handler nor prototype, since nothing is requested through it.
        ASSERT_EQ(linker.registered.size(), 4u);
        EXPECT_EQ(linker.registered[0].verb, Message::GET);
        EXPECT_EQ(linker.registered[1].verb, Message::SET);
        EXPECT_EQ(linker.registered[2].verb, Message::REMOVE);
        EXPECT_EQ(linker.registered[3].verb, Message::BROADCAST);
        EXPECT_FALSE(linker.registered[3].handler);
        EXPECT_FALSE(linker.prototypes[3]);
        EXPECT_TRUE(linker.prototypes[0]);
        EXPECT_EQ(linker.registered[0].id, "cam-1");
        EXPECT_TRUE(device.has_path("/devices/cam-1/zoom"));
        EXPECT_EQ(device.id(), "cam-1");
    }
    // Whole vectors are compared, so the links must be withdrawn in the order they were
    // registered, each exactly once.
    EXPECT_EQ(linker.unregistered, linker.registered);
}

TEST(protobuf_responder, remove_link_removes_only_that_verb_of_the_path) {
    recording_linker linker;
    hvx::router::protobuf_responder device("cam-1", linker);
    device.add_get_set("/devices/cam-1/name", ignore, nullptr);
    device.remove_link(Message::GET, "/devices/cam-1/name");
    ASSERT_EQ(linker.unregistered.size(), 1u);
    EXPECT_EQ(linker.unregistered[0].verb, Message::GET);
    // The path is still known because its SET link remains; has_path turns false only when the
    // last verb is gone.
    EXPECT_TRUE(device.has_path("/devices/cam-1/name"));
    device.remove_all();
    // Two in all, not three: remove_all withdraws the remaining SET and does not repeat the GET
    // that was already removed.
    ASSERT_EQ(linker.unregistered.size(), 2u);
    EXPECT_EQ(linker.unregistered[1].verb, Message::SET);
    EXPECT_FALSE(device.has_path("/devices/cam-1/name"));
}

TEST(protobuf_responder, a_copy_without_links_shares_the_device_and_removes_only_its_own) {
    recording_linker linker;
    hvx::router::protobuf_responder device("hs-7", linker);
    device.add_get("/devices/hs-7/battery", ignore, nullptr);
    {
        // With false, the new responder takes over the id and the linker but none of the links, so
        // a feature can add paths to a device and drop them without touching the device's own.
        hvx::router::protobuf_responder feature(device, false);
        EXPECT_EQ(feature.id(), "hs-7");
        EXPECT_FALSE(feature.has_path("/devices/hs-7/battery"));
        feature.add_set("/devices/hs-7/eq", ignore, nullptr);
    }
    // The end of the feature's scope withdraws eq alone; battery still belongs to the device.
    ASSERT_EQ(linker.unregistered.size(), 1u);
    EXPECT_EQ(linker.unregistered[0].path, "/devices/hs-7/eq");

    // With true the links come along, so the copy knows the battery path. The linker's count stays
    // at 2, from battery and eq.
    hvx::router::protobuf_responder copy(device, true);
    EXPECT_TRUE(copy.has_path("/devices/hs-7/battery"));
    EXPECT_EQ(linker.registered.size(), 2u);  // copied links are not registered again
}

}  // namespace
