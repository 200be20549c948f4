// The session layer over a scripted transport: what it hands down, what it is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>

#include "common/testing/cadro_root_test.h"
#include "log_capture.hpp"
#include "session_layer.hpp"

namespace hvx::drosk {
namespace {

using namespace std::chrono_literals;
using hvx::testing::eventually;

// Records every session packet given to transfer(); fetches come from `incoming`, each one
// announced as a data-ready notice. `on_transfer` decides the dock's reaction.
class scripted_transport final : public packet_transport {
 public:
  bool init(notification on_data_ready) override {
    m_notify = std::move(on_data_ready);
    return start_ok;
  }
  void stop() override { stopped = true; }
  int transfer(const bytes& session_bytes) override {
    std::function<void(const bytes&)> react;
    {
      std::lock_guard lock(m_mutex);
      sent.push_back(session_bytes);
      react = on_transfer;
    }
    if (react) react(session_bytes);
    return transfer_result ? transfer_result : static_cast<int>(session_bytes.size());
  }
  // One packet per fetch; as a dock does, the next one is announced once this one is taken.
  std::uint16_t receive(bytes& out) override {
    bool more = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_incoming.empty()) return 0;
      out = std::move(m_incoming.front());
      m_incoming.pop_front();
      more = !m_incoming.empty();
    }
    if (more) announce();
    return static_cast<std::uint16_t>(out.size());
  }
  // The dock offers a session packet.
  void offer(bytes packet) {
    bool first = false;
    {
      std::lock_guard lock(m_mutex);
      first = m_incoming.empty();
      m_incoming.push_back(std::move(packet));
    }
    if (first) announce();
  }
  void announce() { m_notify({0x42, 0x04, 0x01, 0x00, 0x00, 0x01, 0x79}); }
  std::vector<bytes> sent_packets() {
    std::lock_guard lock(m_mutex);
    return sent;
  }

  bool start_ok = true;
  int transfer_result = 0;  // 0: the whole packet
  std::atomic<bool> stopped{false};
  std::function<void(const bytes&)> on_transfer;
  std::vector<bytes> sent;

 private:
  std::mutex m_mutex;
  std::deque<bytes> m_incoming;
  notification m_notify;
};

bytes data_chunk(std::uint16_t id, std::uint32_t total, std::uint32_t current, const bytes& payload) {
  session_header h;
  h.message_id = id;
  h.message_type = 2;
  h.total_count = total;
  h.current_num = current;
  return session_packet(h, payload).serialize();
}

bytes dock_ack(std::uint16_t acked, std::uint32_t number) {
  return {0x01, 0x00, 0x01, 0x01, static_cast<std::uint8_t>(acked), static_cast<std::uint8_t>(acked >> 8),
          static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8), 0, 0, 0, 0};
}

struct results {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, result_code>> outcomes;
  std::vector<bytes> received;
  hid_controller_callbacks callbacks() {
    hid_controller_callbacks c;
    c.on_send_result = [this](std::uint32_t id, result_code code) {
      std::lock_guard lock(mutex);
      outcomes.emplace_back(id, code);
    };
    c.on_receive = [this](const bytes& m) {
      std::lock_guard lock(mutex);
      received.push_back(m);
    };
    return c;
  }
  std::vector<bytes> messages() {
    std::lock_guard lock(mutex);
    return received;
  }
};

struct rig {
  explicit rig(timings t = {}) : session(&transport, t) {}
  // The dock acknowledges every chunk at once, unless `answer` says otherwise.
  void dock_acknowledges(std::function<std::vector<bytes>(const session_packet&)> answer = {}) {
    transport.on_transfer = [this, answer](const bytes& b) {
      auto p = session_packet::parse(b);
      if (!p || p->is_ack()) return;
      auto acks = answer ? answer(*p) : std::vector<bytes>{dock_ack(p->message_id(), p->number())};
      for (auto& a : acks) transport.offer(a);
    };
  }
  scripted_transport transport;
  results got;
  session_layer session;
};

TEST(SessionLayer, MessagesAreCutIntoChunksOfAtMost1006Bytes) {
  struct row { std::size_t size; std::vector<std::size_t> chunks; };
  for (const row& c : {row{1006, {1006}}, row{1007, {1006, 1}}, row{2500, {1006, 1006, 488}}}) {
    SCOPED_TRACE(c.size);
    rig r;
    r.dock_acknowledges();
    ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
    bytes message(c.size);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(r.session.send(77, message), 0);
    auto sent = r.transport.sent_packets();
    ASSERT_EQ(sent.size(), c.chunks.size());
    bytes joined;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      auto p = session_packet::parse(sent[i]);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->message_type(), 2);
      EXPECT_EQ(p->total_count(), c.chunks.size());
      EXPECT_EQ(p->number(), i + 1);
      EXPECT_EQ(p->message_id(), session_packet::parse(sent[0])->message_id());
      EXPECT_EQ(sent[i].size(), 12 + c.chunks[i]);
      EXPECT_EQ(sent[i][11], 0);
      joined.insert(joined.end(), p->payload().begin(), p->payload().end());
    }
    EXPECT_EQ(joined, message);
    EXPECT_EQ(r.got.outcomes, (std::vector<std::pair<std::uint32_t, result_code>>{{77, result_code::delivered}}));
    r.session.stop();
  }
}

TEST(SessionLayer, AnEmptyMessageIsNeitherSentNorReported) {
  rig r;
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  EXPECT_EQ(r.session.send(5, {}), 4);
  EXPECT_TRUE(r.transport.sent_packets().empty());
  EXPECT_TRUE(r.got.outcomes.empty());
  r.session.stop();
}

TEST(SessionLayer, FailuresOfOneChunkFailTheMessageAndSendNoMore) {
  timings t;
  t.session_ack_wait = 50ms;
  struct row {
    const char* name;
    std::function<std::vector<bytes>(const session_packet&)> dock;
    int transfer_result;
    std::size_t chunks_sent;
  };
  const row rows[] = {
      {"the ACK names the chunk before", [](const session_packet& p) { return std::vector<bytes>{dock_ack(p.message_id(), p.number() - 1)}; }, 0, 1},
      {"the second chunk's ACK never comes",
       [](const session_packet& p) { return p.number() == 1 ? std::vector<bytes>{dock_ack(p.message_id(), 1)} : std::vector<bytes>{}; }, 0, 2},
      {"the transport gives up", {}, -1, 1},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    rig r(t);
    r.dock_acknowledges(c.dock);
    r.transport.transfer_result = c.transfer_result;
    ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
    r.session.send(9, bytes(1500, 1));
    EXPECT_EQ(r.transport.sent_packets().size(), c.chunks_sent);
    EXPECT_EQ(r.got.outcomes, (std::vector<std::pair<std::uint32_t, result_code>>{{9, result_code::failed}}));
    r.session.stop();
  }
}

TEST(SessionLayer, MessageIdsCountUpAndALateAckOfAnotherMessageIsDropped) {
  test::log_capture log;
  rig r;
  std::vector<std::uint16_t> ids;
  r.dock_acknowledges([&](const session_packet& p) {
    ids.push_back(p.message_id());
    // Before the real ACK, a late one of the message before with the same chunk number.
    return std::vector<bytes>{dock_ack(static_cast<std::uint16_t>(p.message_id() - 1), p.number()),
                              dock_ack(p.message_id(), p.number())};
  });
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  for (std::uint32_t request = 1; request <= 3; ++request) r.session.send(request, {1, 2, 3});
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(r.got.outcomes, (std::vector<std::pair<std::uint32_t, result_code>>{
                                {1, result_code::delivered}, {2, result_code::delivered}, {3, result_code::delivered}}));
  EXPECT_TRUE(log.has("Dropping Session ACK of another message: Session_id = 0x0001 & Packet_num = 0x00000001"));
  r.session.stop();
}

TEST(SessionLayer, MessageIdsWrapBelow0x7FFFAndSkipZero) {
  rig r;
  std::vector<std::uint16_t> ids;
  r.dock_acknowledges([&](const session_packet& p) {
    ids.push_back(p.message_id());
    return std::vector<bytes>{dock_ack(p.message_id(), p.number())};
  });
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  for (int i = 0; i < 0x7FFF + 1; ++i) r.session.send(1, {1});
  ASSERT_EQ(ids.size(), 0x8000u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[0x7FFD], 0x7FFE);
  EXPECT_EQ(ids[0x7FFE], 1);  // 0 is skipped
  EXPECT_EQ(ids[0x7FFF], 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
  r.session.stop();
}

TEST(SessionLayer, StopEndsASessionAckWaitAtOnce) {
  rig r;  // the dock never answers; the wait would be 10 s
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  auto sending = std::async(std::launch::async, [&] { return r.session.send(3, {1}); });
  ASSERT_TRUE(eventually([&] { return r.transport.sent_packets().size() == 1; }));
  auto start = std::chrono::steady_clock::now();
  r.session.stop();
  EXPECT_EQ(sending.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.transport.stopped);
  EXPECT_EQ(r.got.outcomes, (std::vector<std::pair<std::uint32_t, result_code>>{{3, result_code::failed}}));
}

TEST(SessionLayer, ADockMessageIsAcknowledgedChunkByChunkAndDeliveredOnceJoined) {
  rig r;
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  r.transport.offer(data_chunk(0x1234, 2, 1, {'a', 'b'}));
  ASSERT_TRUE(eventually([&] { return r.transport.sent_packets().size() == 1; }));
  EXPECT_TRUE(r.got.messages().empty());
  r.transport.offer(data_chunk(0x1234, 2, 2, {'c'}));
  ASSERT_TRUE(eventually([&] { return r.got.messages().size() == 1; }));
  EXPECT_EQ(r.transport.sent_packets(),
            (std::vector<bytes>{{0x02, 0x00, 0x01, 0x01, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                                {0x02, 0x00, 0x01, 0x01, 0x34, 0x12, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(r.got.messages(), std::vector<bytes>{bytes({'a', 'b', 'c'})});
  r.session.stop();
}

TEST(SessionLayer, ReassemblyTakesOnlyWholeMessagesInSequence) {
  struct row {
    const char* name;
    std::vector<bytes> offered;
    std::vector<bytes> delivered;
    bool drop_logged;
  };
  const row rows[] = {
      {"a lost last chunk does not glue two messages",
       {data_chunk(1, 2, 1, {'x'}), data_chunk(2, 1, 1, {'y'})}, {{'y'}}, true},
      {"a new id in mid-message drops both", {data_chunk(1, 3, 1, {'x'}), data_chunk(2, 3, 2, {'y'})}, {}, true},
      {"a gap drops the message", {data_chunk(1, 3, 1, {'x'}), data_chunk(1, 3, 3, {'z'})}, {}, true},
      {"the total may not change",
       {data_chunk(1, 2, 1, {'x'}), data_chunk(1, 3, 2, {'y'}), data_chunk(1, 3, 3, {'z'})}, {}, true},
      {"a chunk offered again is taken once",
       {data_chunk(1, 3, 1, {'x'}), data_chunk(1, 3, 2, {'y'}), data_chunk(1, 3, 2, {'y'}), data_chunk(1, 3, 3, {'z'})},
       {{'x', 'y', 'z'}}, false},
      {"number 0 or past the total",
       {data_chunk(1, 2, 0, {'x'}), data_chunk(1, 2, 3, {'y'}), data_chunk(1, 0, 1, {'z'})}, {}, true},
      {"bytes shorter than a header", {bytes{0x01, 0x00, 0x02}, data_chunk(4, 1, 1, {'k'})}, {{'k'}}, true},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    test::log_capture log;
    rig r;
    ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
    for (const auto& p : c.offered) {
      auto before = r.transport.sent_packets().size();
      const std::string short_drop = "Dropping a session packet of 3 bytes, shorter than its header";
      int drops = log.count(short_drop);
      r.transport.offer(p);
      // Each offer ends in a session ACK, except the short packet, which ends in a log line.
      ASSERT_TRUE(eventually([&] { return r.transport.sent_packets().size() > before || log.count(short_drop) > drops; }));
    }
    r.session.stop();  // joins the handler: everything offered has been handled
    EXPECT_EQ(r.got.messages(), c.delivered);
    EXPECT_EQ(!log.texts(log_level::warning).empty(), c.drop_logged);
  }
}

TEST(SessionLayer, ADockMessagePast1MiBIsDropped) {
  test::log_capture log;
  rig r;
  ASSERT_EQ(r.session.init(r.got.callbacks()), 0);
  const std::uint32_t total = 2000;  // the dock's to choose; 1006 bytes each
  for (std::uint32_t n = 1; n <= total; ++n) {
    auto before = r.transport.sent_packets().size();
    r.transport.offer(data_chunk(9, total, n, bytes(1006, 0x55)));
    ASSERT_TRUE(eventually([&] { return r.transport.sent_packets().size() > before; }));
  }
  r.session.stop();
  EXPECT_TRUE(r.got.messages().empty());
  EXPECT_TRUE(log.has("Dropping message 0x0009 after chunk 1042 of 2000: it would pass 1 MiB"));
}

TEST(SessionLayer, ATransportThatCannotStartFailsInit) {
  test::log_capture log;
  rig r;
  r.transport.start_ok = false;
  EXPECT_EQ(r.session.init(r.got.callbacks()), 1);
  EXPECT_TRUE(log.has("Failed to initialize TL"));
}

}  // namespace
}  // namespace hvx::drosk
