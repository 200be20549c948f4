// Messages per second through the JSON wire form (encode plus decode of a
// device message whose route gives the payload type), through the router
// (dispatch of a request to a handler that answers at once, and on the main
// run loop) and through the API server (a request's text in, its reply's text
// out, on a port that costs nothing: what the agent adds to a socket's round trip).
#include "common/ipc/api_server.h"
#include "common/ipc/message_protocol.h"
#include "common/ipc/router.h"
#include "common/util/main_runloop.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/tests/sample_messages.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using hvx::protocol::Message;
using hvx::router::request;

request::status answer(std::shared_ptr<request> r) { return r->complete_success(); }

// A router (and, for queued routes, a main run loop on its own thread) for one benchmark.
struct process {
    explicit process(bool with_main_loop) {
        if (with_main_loop) {
            loop = hvx::util::main_runloop::create();
            loop->prepare(false);
            main_thread = std::thread([this] { loop->run(); });
        }
        hvx::router::router::create("backend", true, false);
    }
    ~process() {
        hvx::router::router::release();
        if (loop) {
            loop->stop();
            main_thread.join();
            hvx::util::main_runloop::release();
        }
    }
    hvx::router::router& routes() { return *hvx::router::router::instance(); }
    hvx::util::main_runloop* loop = nullptr;
    std::thread main_thread;
};

template <class Payload>
void json_encode_decode(benchmark::State& state, Message const& message) {
    process p(false);
    auto const verb = message.verb() == Message::BROADCAST ? Message::SUBSCRIBE : message.verb();
    p.routes().add_handler(false, nullptr, verb, message.path(), answer, std::make_shared<Payload>());
    hvx::router::message_protocol_json protocol;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto const text = protocol.encode(message);
        Message decoded;
        if (!protocol.decode(text, decoded) || !decoded.payload().Is<Payload>()) {
            state.SkipWithError("round trip failed");
            break;
        }
        bytes += text.size();
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The product broadcast of one headset: the device description (about 5 KB of JSON).
void json_encode_decode_device_broadcast(benchmark::State& state) {
    json_encode_decode<hvx::protocol::devices::Device>(state, hvx::protocol::testing::device_envelope());
}
BENCHMARK(json_encode_decode_device_broadcast);

// The same hop for a device whose description changes from one broadcast to
// the next (its battery level), so that no text printed before serves again.
void json_encode_decode_changing_device_broadcast(benchmark::State& state) {
    process p(false);
    auto message = hvx::protocol::testing::device_envelope();
    p.routes().add_handler(false, nullptr, Message::SUBSCRIBE, message.path(), answer,
                           std::make_shared<hvx::protocol::devices::Device>());
    hvx::protocol::devices::Device device;
    message.payload().UnpackTo(&device);
    std::vector<Message> changed(2, message);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        device.set_battery_level(static_cast<std::uint32_t>(40 + i));
        changed[i].mutable_payload()->PackFrom(device);
    }
    hvx::router::message_protocol_json protocol;
    std::size_t n = 0;
    for (auto _ : state) {
        auto const text = protocol.encode(changed[n++ % changed.size()]);
        Message decoded;
        if (!protocol.decode(text, decoded) || !decoded.payload().Is<hvx::protocol::devices::Device>()) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(json_encode_decode_changing_device_broadcast);

// Each half of the broadcast's hop on its own.
void json_encode_device_broadcast(benchmark::State& state) {
    auto const message = hvx::protocol::testing::device_envelope();
    hvx::router::message_protocol_json protocol;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto const text = protocol.encode(message);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(json_encode_device_broadcast);

void json_decode_device_broadcast(benchmark::State& state) {
    process p(false);
    auto const message = hvx::protocol::testing::device_envelope();
    p.routes().add_handler(false, nullptr, Message::SUBSCRIBE, message.path(), answer,
                           std::make_shared<hvx::protocol::devices::Device>());
    hvx::router::message_protocol_json protocol;
    auto const text = protocol.encode(message);
    for (auto _ : state) {
        Message decoded;
        if (!protocol.decode(text, decoded)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(json_decode_device_broadcast);

// A device setting as the user interface sends it: SET of a name.
void json_encode_decode_device_setting(benchmark::State& state) {
    Message m;
    m.set_msg_id("42");
    m.set_verb(Message::SET);
    m.set_path("/devices/vexo-046d-b034/name");
    m.set_origin("ui");
    hvx::protocol::util::StringValue name;
    name.set_value("Desk mouse");
    m.mutable_payload()->PackFrom(name);
    json_encode_decode<hvx::protocol::util::StringValue>(state, m);
}
BENCHMARK(json_encode_decode_device_setting);

// Many routes in the table, as in an agent with a few devices.
void add_device_routes(hvx::router::router& r, int devices = 20) {
    for (int device = 0; device < devices; ++device) {
        for (int route = 0; route < 50; ++route) {
            r.add_handler(false, nullptr, Message::GET,
                          "/devices/dev" + std::to_string(device) + "/r" + std::to_string(route), answer, nullptr);
        }
    }
}

void router_dispatch_direct(benchmark::State& state) {
    process p(false);
    add_device_routes(p.routes());
    Message m;
    m.set_verb(Message::GET);
    m.set_path("/devices/dev7/r25");
    for (auto _ : state) {
        auto r = p.routes().push(m, nullptr, false);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(router_dispatch_direct);

// Pushed from this thread, run by the main run loop; timed until the last is answered.
void router_dispatch_queued(benchmark::State& state) {
    process p(true);
    add_device_routes(p.routes());
    p.routes().add_handler(true, nullptr, Message::GET, "/app/all", answer, nullptr);
    Message m;
    m.set_verb(Message::GET);
    m.set_path("/app/all");
    constexpr int batch = 256;
    std::vector<std::shared_ptr<request>> pushed(batch);
    for (auto _ : state) {
        for (auto& r : pushed) r = p.routes().push(m, nullptr, false);
        for (auto& r : pushed) r->wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(router_dispatch_queued)->UseRealTime();

// A port that only counts what it is given, written at once like the API socket's.
class counting_port : public hvx::ipc::server_port {
public:
    void start(hvx::ipc::server_port_observer& o) override { observer = &o; }
    void stop() override {
        if (observer && connection) observer->on_connection_closed(connection);
        connection.reset();
    }
    void send(std::weak_ptr<hvx::ipc::generic_connection>, std::string const& text) override {
        bytes += text.size();
        ++texts;
    }
    bool sends_without_blocking() const override { return true; }

    hvx::ipc::server_port_observer* observer = nullptr;
    std::shared_ptr<hvx::ipc::generic_connection> connection = std::make_shared<hvx::ipc::generic_connection>();
    std::size_t bytes = 0;
    std::size_t texts = 0;
};

// One request's text through the channel, the server, the router and a
// handler that answers on the reader's thread, to its reply's text.
void api_server_request(benchmark::State& state, char const* path, bool listing) {
    process p(false);
    // A listing about the size of an agent's without devices.
    add_device_routes(p.routes(), listing ? 3 : 20);
    if (!listing) {
        p.routes().add_handler(false, nullptr, Message::GET, path,
                               [](std::shared_ptr<request> r) {
                                   hvx::protocol::util::TimeZone zone;
                                   zone.set_name("Europe/Zurich");
                                   return r->complete_success(zone);
                               },
                               nullptr);
    }
    hvx::api::server2::create(nullptr, nullptr, nullptr);
    counting_port port;
    hvx::api::server2::instance()->add_server_port(port, true);
    hvx::api::server2::instance()->start();
    port.observer->on_connection_opened(port.connection, 0);
    std::string const text = std::string("{\"verb\":\"GET\",\"path\":\"") + path + "\",\"msgId\":\"1\"}\n\n";
    auto const before = port.texts;
    for (auto _ : state) port.observer->on_data_from(port.connection, text, 1000);
    if (port.texts - before != static_cast<std::size_t>(state.iterations())) state.SkipWithError("not answered");
    hvx::api::server2::instance()->stop();
    hvx::api::server2::release();
    state.SetItemsProcessed(state.iterations());
}
void api_server_small_reply(benchmark::State& state) { api_server_request(state, "/time_zone/get", false); }
BENCHMARK(api_server_small_reply);
void api_server_route_listing(benchmark::State& state) { api_server_request(state, "/routes", true); }
BENCHMARK(api_server_route_listing);

}  // namespace

BENCHMARK_MAIN();
