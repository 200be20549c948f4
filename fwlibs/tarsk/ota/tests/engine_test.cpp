// The OTA engine's parts in-process: the intake of both links, the requests' packets and
// judgements over an SPP link whose answers a test thread feeds, the frame parser, the
// expected-reply matcher and the chip names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/fwu_clock.h"
#include "library_folder_test.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

// Splits at white space and reads each piece in base 16: "78 56" gives the bytes 0x78 and 0x56,
// and empty text gives no bytes. A piece that is not hexadecimal makes stoul throw.
Bytes hex(const std::string& text) {
  Bytes b;
  std::istringstream in(text);
  std::string piece;
  while (in >> piece) b.push_back(static_cast<std::uint8_t>(std::stoul(piece, nullptr, 16)));
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The engine in a folder of its own (its log is read back), bound to an SPP link that is up but
// writes nowhere; a feeder answers each request as it is registered.
struct TarskEngine : testing::library_folder_test {
  // The connected flag is set by hand, with no channel behind it. Requests therefore go through
  // the whole send path and can be checked in the log, while the answers come only from the test.
  void SetUp() override {
    library_folder_test::SetUp();
    spp->_isConnected = true;
    d->attachSPP(spp);
  }
  // A std::thread that is destroyed while joinable ends the process, so the last feeder is joined
  // here. A test that calls answer again has to join the earlier feeder itself, since assigning
  // over a joinable thread ends the process too.
  void TearDown() override {
    if (feeder.joinable()) feeder.join();
    library_folder_test::TearDown();
  }
  // Each answer goes to the next request, once that request has registered its reply.
  void answer(std::vector<Bytes> answers) {
    // start is the number of requests answered by earlier calls. With start 1, the first new
    // answer is held back until the parser's count reaches 2, so it cannot land in the reply of
    // the request before. A test that feeds by hand must raise requests_seen itself.
    const std::size_t start = requests_seen;
    requests_seen += answers.size();
    // The answers are captured by value because this method returns, and its parameter ends, while
    // the thread is still feeding them.
    feeder = std::thread([this, answers, start] {
      std::size_t k = 0;
      for (const auto& a : answers) {
        auto registered = [&] { return d->rbParser.expectation_count() > start + k; };
        hvx::testing::eventually(registered);
        d->sppReadData(a);
        ++k;
      }
    });
  }
  // Reads back from the log what was sent, oldest first. The text kept starts behind the tag and
  // leaves out the line's last character, so a line compares directly with the packet's hex bytes.
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    std::istringstream in(log());
    std::string line;
    const std::string tag = "Sending output: [";
    while (std::getline(in, line))
      if (auto at = line.find(tag); at != std::string::npos) lines.push_back(line.substr(at + tag.size(), line.size() - at - tag.size() - 1));
    return lines;
  }

  std::shared_ptr<MacdevSPP> spp = std::make_shared<MacdevSPP>();
  std::shared_ptr<DeviceObj> d = std::make_shared<DeviceObj>();
  std::thread feeder;
  std::size_t requests_seen = 0;
};

// Ten header bytes, then the payload that the length in bytes 8 and 9 counts, low byte first: here
// 3, for 06 01 00. The last one, byte 12, is the status, and 0 means success.
const Bytes ok13 = hex("50 49 01 C0 00 00 00 00 03 00 06 01 00");

TEST_F(TarskEngine, CrcAnswersAndTheStorageAddress) {
  struct row {
    const char* answer;
    std::optional<std::uint32_t> crc;
  };
  // The checksum follows the status, low byte first: 78 56 34 12 is 0x12345678. The second row is
  // one checksum byte short and the third has status 1; both must end in the same error and never
  // in a number.
  const row rows[] = {{"50 49 01 C0 00 00 00 00 07 00 06 01 00 78 56 34 12", 0x12345678u},
                      {"50 49 01 C0 00 00 00 00 06 00 06 01 00 78 56 34", std::nullopt},
                      {"50 49 01 C0 00 00 00 00 07 00 06 01 01 78 56 34 12", std::nullopt}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    answer({hex(r.answer)});
    if (r.crc) {
      EXPECT_EQ(d->send_OTA_CMD_CALC_LOAD_REGION_CRC32(8), *r.crc);
    } else {
      try {
        d->send_OTA_CMD_CALC_LOAD_REGION_CRC32(8);
        ADD_FAILURE() << "no error";
      } catch (const ZVError& e) {
        EXPECT_EQ(e.kind, ErrorKind::crc_error);
        EXPECT_EQ(e.message, "No CRC response");
      }
    }
    feeder.join();
  }
  // The address 0x1002 leaves 2 when divided by 4, so the request is refused before a packet is
  // made. The unchanged count of log lines proves it.
  const auto before = sent().size();
  try {
    d->send_OTA_CMD_STORAGE(0x1002, 4, false, false);
    ADD_FAILURE() << "no error";
  } catch (const ZVError& e) {
    EXPECT_EQ(e.kind, ErrorKind::connect_error);
    EXPECT_EQ(e.message, "address must be multiple of 4");
  }
  EXPECT_EQ(sent().size(), before) << "nothing sent";
  answer({ok13});
  EXPECT_TRUE(d->send_OTA_CMD_STORAGE(0x1000, 5, false, false));
  // The 44 characters are the first 15 bytes. The size 5 was rounded up to the next multiple of 4
  // and goes out as 08, and the address 0x1000 goes out low byte first. The sequence number is 4:
  // the three checksum requests took 1 to 3 and the refused one took none.
  EXPECT_EQ(sent().back().substr(0, 44), "50 41 06 04 0A 00 23 00 00 10 00 00 08 00 00");
}

TEST_F(TarskEngine, SequenceNumbersRunOneTo0x80) {
  // A zero in byte 3 asks for the next number. The 128th packet carries 0x80 and the 129th starts
  // again at 1, so 0 is never sent as a number. This differs from make_command_packet, whose count
  // goes from 127 to 0.
  for (int i = 0; i < 129; ++i) d->send_packet(hex("50 41 06 00 01 00 25"), "x");
  // A sequence byte that is already set is kept, and a packet that does not begin with 50 41
  // passes unchanged, whatever its byte 3 holds.
  d->send_packet(hex("50 41 06 07 01 00 25"), "set");
  d->send_packet(hex("01 11 05 00 00 0F 00 03"), "other");
  auto lines = sent();
  ASSERT_EQ(lines.size(), 131u);
  EXPECT_EQ(lines[0], "50 41 06 01 01 00 25");
  EXPECT_EQ(lines[127], "50 41 06 80 01 00 25");
  EXPECT_EQ(lines[128], "50 41 06 01 01 00 25");
  EXPECT_EQ(lines[129], "50 41 06 07 01 00 25");
  EXPECT_EQ(lines[130], "01 11 05 00 00 0F 00 03");
}

TEST_F(TarskEngine, TwoAnswerRuleAndErase) {
  struct row {
    std::vector<std::string> answers;
    bool ota_mode;
  };
  const std::string event_ok = "50 49 06 C0 00 00 00 00 02 00 30 00";
  // The request needs both the response and the event that follows it. The first two rows deliver
  // them joined in one piece, where the event's last byte decides: 00 is success, 01 is failure.
  // The third row delivers them one after the other.
  const row rows[] = {{{"50 49 01 C0 00 00 00 00 03 00 06 01 00 " + event_ok}, true},
                      {{"50 49 01 C0 00 00 00 00 03 00 06 01 00 50 49 06 C0 00 00 00 00 02 00 30 01"}, false},
                      {{"50 49 01 C0 00 00 00 00 03 00 06 01 00", event_ok}, true}};
  for (const auto& r : rows) {
    std::vector<Bytes> answers;
    for (const auto& a : r.answers) answers.push_back(hex(a));
    // Both answers of the third row go to the one request: the second after the first is judged.
    if (answers.size() == 2) {
      const auto start = d->rbParser.expectation_count();
      feeder = std::thread([this, answers, start] {
        hvx::testing::eventually([&] { return d->rbParser.expectation_count() > start; });
        // The expectation is fetched before the first answer is fed. Feeding sets its IS_OK before
        // sppReadData returns, so seeing it false afterwards means that the request has judged the
        // first answer and waits again. Fed earlier, the second answer could meet a request that
        // is not ready for it.
        auto e = d->rbParser.last_expectation();
        d->sppReadData(answers[0]);
        hvx::testing::eventually([&] { return !e->IS_OK; });
        d->sppReadData(answers[1]);
      });
      // Two answers went to one request, so the count rises by one here, where answer would have
      // added two.
      requests_seen += 1;
    } else {
      answer(answers);
    }
    EXPECT_EQ(d->send_OTA_MODE(true), r.ota_mode) << r.answers[0];
    feeder.join();
  }
  // Status FF makes the erase return false, while FD below makes it throw: callers have to handle
  // both ways of failing.
  answer({hex("50 49 01 C0 00 00 00 00 03 00 06 01 FF")});
  EXPECT_FALSE(d->send_OTA_CMD_ERASE_LOAD_REGION(3000));
  feeder.join();
  answer({hex("50 49 01 C0 00 00 00 00 03 00 06 01 FD")});
  EXPECT_THROW(d->send_OTA_CMD_ERASE_LOAD_REGION(3000), ZVError);
}

TEST_F(TarskEngine, SppIntakeJoinsLongDeliveries) {
  struct row {
    std::vector<std::size_t> deliveries;
    std::size_t stored;
  };
  // A delivery of 14 or 20 bytes is joined with the one after it, a delivery of 6 is not: 14 + 14
  // + 3 stores 31 bytes, but 6 and 6 leave 6. The reply already counts as arrived after the last
  // delivery, without a closing mark.
  const row rows[] = {{{20, 6}, 26}, {{6, 6}, 6}, {{14, 14, 3}, 31}};
  for (const auto& r : rows) {
    auto e = d->rbParser.register_response(6);
    for (auto n : r.deliveries) d->sppReadData(Bytes(n, 0x11));
    EXPECT_EQ(e->result_size(), r.stored);
    EXPECT_TRUE(e->IS_OK);
  }
}

TEST_F(TarskEngine, HidIntakeForms) {
  auto hid = std::make_shared<HID1>();
  auto h = std::make_shared<DeviceObj>();
  h->attachHID(hid);
  Bytes long_payload(61);
  // Each byte holds its own index, so a payload stored at a wrong offset shows in the values and
  // not only in the size.
  for (std::size_t i = 0; i < 61; ++i) long_payload[i] = static_cast<std::uint8_t>(i);
  auto e = h->rbParser.register_response(6);
  // Byte 2 is the payload length. 0x3D is 61, which fills the 64-byte report, so the next report
  // is joined to it: 61 + 4 = 65. The two zeros after A4 lie beyond that report's length of 4 and
  // are left out.
  h->hidReadData(cat(hex("08 80 3D"), long_payload));
  h->hidReadData(hex("08 80 04 A1 A2 A3 A4 00 00"));
  ASSERT_EQ(e->result_size(), 65u);
  EXPECT_EQ(e->result()[64], 0xA4);
  // A short form-A report stores its payload; one whose length runs past it, or of another
  // source, stores nothing.
  e = h->rbParser.register_response(6);
  h->hidReadData(hex("08 80 05 50 49 01 02 03 EE EE"));
  EXPECT_EQ(e->result(), hex("50 49 01 02 03"));
  e = h->rbParser.register_response(6);
  h->hidReadData(hex("08 80 09 50 49"));
  h->hidReadData(hex("02 80 05 50 49 01 02 03"));
  EXPECT_TRUE(e->result().empty());
  EXPECT_FALSE(e->IS_OK);
  // Form B: the root feature's answer, an OTA answer, and our own command's echo.
  hid->_header = {0x01, 0x11};
  // In form B byte 4 names the feature: 0 is the root feature, and this index marks the OTA
  // answers below. It must be set before those reports are fed.
  hid->_featureIdx = 5;
  e = h->rbParser.register_response(6);
  h->hidReadData(hex("01 11 06 00 00 0F 0A 00 00"));
  EXPECT_EQ(e->result(), hex("0A 00 00"));
  e = h->rbParser.register_response(6);
  // This differs from the accepted report after it only in byte 5, 1F against 10, which is how the
  // echo is told from the answer. The payload length is in bytes 6 and 7, and the payload starts
  // at byte 8.
  h->hidReadData(hex("01 11 09 00 05 1F 00 04 50 49 01 02"));
  EXPECT_FALSE(e->IS_OK);
  h->hidReadData(hex("01 11 09 00 05 10 00 04 50 49 01 02"));
  EXPECT_EQ(e->result(), hex("50 49 01 02"));
  e = h->rbParser.register_response(6);
  h->hidReadData(hex("01 11 09 00 05 10 00 04 11 22 33 44"));
  EXPECT_FALSE(e->IS_OK) << "a payload that is no frame is dropped";
  // Form B long data: a length byte of 61 after the OTA feature's header needs a report of 69
  // bytes, more than the class B dongle's 64; such a report joins the next one's payload, and in
  // a 64-byte report the same length byte runs past the end and nothing is stored.
  e = h->rbParser.register_response(6);
  h->hidReadData(cat(hex("01 11 42 00 05 10 00 3D"), long_payload));
  // A1 A2 A3 A4 does not begin with 50 49 and would be dropped if it came alone, like the payload
  // above. It is stored here because it continues the long report before it.
  h->hidReadData(hex("01 11 09 00 05 10 00 04 A1 A2 A3 A4"));
  ASSERT_EQ(e->result_size(), 65u);
  EXPECT_EQ(e->result()[0], 0x00);
  EXPECT_EQ(e->result()[64], 0xA4);
  e = h->rbParser.register_response(6);
  h->hidReadData(cat(hex("01 11 42 00 05 10 00 3D"), Bytes(long_payload.begin(), long_payload.begin() + 56)));
  EXPECT_FALSE(e->IS_OK);
  EXPECT_TRUE(e->result().empty());
  const std::string text = log();
  EXPECT_NE(text.find("iRoot, FeatureIdx = 0A"), std::string::npos);
  EXPECT_NE(text.find("Received Unknown Data:("), std::string::npos);
  EXPECT_NE(text.find("Received AW Data:(65 bytes) ="), std::string::npos);
}

TEST_F(TarskEngine, VersionsInsideAFile) {
  ZV_HID_FWU facade;
  const std::string dsp = hvx::testing::read_file(std::filesystem::path(TARSK_FIXTURE_DIR) / "single_code_v4.bin");
  ASSERT_FALSE(dsp.empty());
  // The file contents are held as a string with their size passed separately, since binary data
  // may contain zero bytes. The version is -1 in every row; what differs is whether a failure is
  // reported, and only AUDIO_DATA reports one.
  struct row {
    std::string bytes;
    const char* name;
    long long version;
    bool reported;
  };
  const row rows[] = {{dsp, "MCU_CODE", -1, false},
                      {dsp, "DSP_CODE", -1, false},
                      {dsp, "AUDIO_DATA", -1, true},
                      {dsp.substr(0, dsp.size() - 2), "MCU_CODE", -1, false},  // not a multiple of 4: no file
                      {dsp.substr(0, dsp.size() - 2), "AUDIO_DATA", -1, true},
                      {"", "MCU_CODE", -1, false}};
  for (const auto& r : rows) {
    // One facade serves all rows, so a message left by an earlier row would hide that this one
    // reported nothing.
    facade._updateStepInfo.clear();
    EXPECT_EQ(facade.zv_image_versionWithBuf(r.bytes.data(), static_cast<long long>(r.bytes.size()), r.name), r.version) << r.name;
    EXPECT_EQ(facade._updateStepInfo, r.reported ? "Read Image Version Fail" : "") << r.name;
  }
  // isHID is the facade's choice of link: the SPP start switches it off and the HID cleanup puts
  // it back on.
  EXPECT_EQ(facade.zv_spp_ota_initialize(), 0);
  EXPECT_FALSE(facade.isHID);
  EXPECT_EQ(facade.zv_hid_ota_cleanup(), 0);
  EXPECT_TRUE(facade.isHID);
}

TEST(TarskFrames, NextFrameAndFlags) {
  ResBinParser p;
  // The two bytes before 50 49 belong to no frame and are skipped; the frame itself is 10 header
  // bytes plus the 2 that its length gives.
  p.append_bytes(hex("AA BB 50 49 01 C0 00 00 00 00 02 00 06 01"));
  EXPECT_EQ(p.next_frame(), hex("50 49 01 C0 00 00 00 00 02 00 06 01"));
  // The header announces 5 payload bytes and none have come, so no frame is returned and all 10
  // bytes stay in the buffer. The next append brings those 5, then a whole second frame and the
  // first 3 bytes of another, which remain at the end.
  p.append_bytes(hex("50 49 01 C0 00 00 00 00 05 00"));
  EXPECT_FALSE(p.next_frame());
  EXPECT_EQ(p.getBufCount(), 10u);
  p.append_bytes(hex("06 01 00 01 02 50 49 01 C0 00 00 00 00 02 00 06 02 50 49 01"));
  EXPECT_EQ(p.next_frame(), hex("50 49 01 C0 00 00 00 00 05 00 06 01 00 01 02"));
  EXPECT_TRUE(p.next_frame());
  EXPECT_FALSE(p.next_frame());
  EXPECT_EQ(p.getBufCount(), 3u);

  struct flag_row {
    std::uint8_t control;
    FrameFlag flag;
  };
  // Only the top two bits of the control byte choose the flag: 10 first, 11 single, 00 middle, 01
  // last. The low six hold a sequence number, so 0x85 and 0x80 would give the same flag.
  for (const auto& r : {flag_row{0x85, FrameFlag::first_fragment}, flag_row{0xC0, FrameFlag::single_frame},
                        flag_row{0x3F, FrameFlag::middle_fragments}, flag_row{0x40, FrameFlag::last_fragment}})
    EXPECT_EQ(frame_flag_of(r.control), r.flag);
}

TEST(TarskFrames, LogGapsAndMatching) {
  ResBinParser p;
  // Text log frames (type 2) with the sequence number in the control byte.
  auto log_frame = [](int seq) { return Bytes{0x50, 0x49, 0x02, static_cast<std::uint8_t>(0xC0 | seq), 0, 0, 0, 0, 3, 0, 0, 0, 'A'}; };
  // The number has six bits, so 63 followed by 0 is no gap. From 1 to 5 three frames are missing
  // and from 5 to 7 one, yet each gap adds just one miss_data entry, placed before the frame that
  // revealed it.
  for (int s : {62, 63, 0, 1, 5, 7}) p.append_bytes(log_frame(s));
  auto [messages, matched] = p.parse_messages();
  EXPECT_FALSE(matched);
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.msg);
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "A", "A", "A", "miss_data", "A", "miss_data", "A"}));

  ResBinParser q;
  auto six = q.register_response(6);
  auto three = q.register_response(3);
  // Byte 10 of the frame is 03, so it goes to the later expectation although the one for 6 was
  // registered first. The matched one leaves the list, and the one for 6 goes on waiting.
  EXPECT_TRUE(q.check_frames({hex("50 49 01 C0 00 00 00 00 02 00 03 01")}));
  EXPECT_EQ(q.expectation_count(), 1u);
  EXPECT_TRUE(three->IS_OK);
  EXPECT_FALSE(six->IS_OK);

  // Four positions but only three values: lists of unequal length never match, even though the
  // three values given agree with the frame.
  ResReadInfo bad;
  bad.match_seq = {0, 1, 2, 10};
  bad.match_data = {0x50, 0x49, 0x01};
  EXPECT_FALSE(bad.match({hex("50 49 01 C0 00 00 00 00 02 00 06 01")}));
  ResReadInfo r;
  r.match_seq = {0, 1, 2, 10};
  r.match_data = {0x50, 0x49, 0x01, 0x06};
  // The first frame has 05 at position 10 and is passed over. The second and third both match, and
  // the earlier one is kept, as its byte 11 shows.
  EXPECT_TRUE(r.match({hex("50 49 01 C0 00 00 00 00 02 00 05 01"), hex("50 49 01 C0 00 00 00 00 02 00 06 01"),
                       hex("50 49 01 C0 00 00 00 00 02 00 06 02")}));
  EXPECT_EQ(r.result()[11], 0x01);
  // True says only that a reply has arrived. The status is byte 12, which a 12-byte reply does not
  // have, so RES_OK stays false; callers need to look at both.
  EXPECT_TRUE(r.wait_status(0));
  EXPECT_FALSE(r.RES_OK) << "12 bytes give no status";
  ResReadInfo code;
  code.set_result(hex("50 49 01 C0 00 00 00 00 03 00 06 01 12"));
  code.IS_OK = true;
  try {
    code.wait_result_code(0, true);
    ADD_FAILURE();
  } catch (const ZVError& e) {
    EXPECT_EQ(e.message, "Response Fail (0x12)");
  }
}

TEST_F(TarskEngine, RemoteModeQueriesAndTracer) {
  answer({hex("50 49 01 C0 00 00 00 00 03 00 0E 01 00")});
  EXPECT_NO_THROW(d->remote_set_mode(true, 1200));
  feeder.join();
  // Remote commands have a single length byte: 02 counts E1 and the mode 01. The command is
  // therefore at byte 5, not at byte 6 as in task 6.
  EXPECT_EQ(sent().back(), "50 41 0E 01 02 E1 01");
  answer({hex("50 49 01 C0 00 00 00 00 03 00 0E 02 01")});
  try {
    d->remote_set_mode(false, 50);
    ADD_FAILURE();
  } catch (const ZVError& e) {
    EXPECT_EQ(e.message, "[send_REMOTE_SET_MODE] Response fail ( REMOTE_SET_MODE )");
  }
  feeder.join();
  answer({hex("50 49 0E C0 00 00 00 00 03 00 E0 00 01")});
  EXPECT_TRUE(d->remote_get_mode(1500));
  feeder.join();
  // The payload length is 1, just the command E0. The reply matches the request but has no mode
  // byte to read, which is a different error from no reply at all.
  answer({hex("50 49 0E C0 00 00 00 00 01 00 E0")});
  try {
    d->remote_get_mode(1500);  // the wait ends with the reply: no budget for the feeder to meet
    ADD_FAILURE();
  } catch (const ZVError& e) {
    EXPECT_EQ(e.message, "[REMOTE_GET_MODE] reply_data_length_not_enough");
  }
  feeder.join();
  try {
    d->remote_get_connect_status(5);
    ADD_FAILURE();
  } catch (const ZVError& e) {
    EXPECT_EQ(e.message, "[REMOTE_GET_CONNECT_STATUS] no event reply");
  }
  struct row {
    std::uint8_t transmission, expected;
  };
  // The tracer expects the next number, kept to seven bits, with the top bit set: 0x7E gives 0x7F
  // and so 0xFF, 0x7F wraps to 0 and gives 0x80, and 0x80 counts as 0 and gives 0x81.
  for (const auto& r : {row{0, 0x81}, row{0x7E, 0xFF}, row{0x7F, 0x80}, row{0x80, 0x81}}) {
    d->_transmission = r.transmission;
    d->write_tracer("tracer nvdsw 2 5 0 4 1 0 0");
    EXPECT_EQ(d->rbParser.last_expectation()->match_data.back(), r.expected) << int(r.transmission);
  }
  // The length 1A is 26, the number of characters in the tracer text. The sequence byte 01 is the
  // number behind the last row's 0x81, without its top bit.
  EXPECT_EQ(sent().back().substr(0, 15), "50 41 02 01 1A ");
  EXPECT_TRUE(d->writeTracerLowPower()) << "low power off: nothing to send";
}

TEST(TarskStates, DecodersOfStateReports) {
  using S = MMI_P2P_STATE;
  // Builds a report of zeros with only the named bytes set, so a row shows the positions that its
  // decoder looks at. The size matters as much as the bytes.
  auto message = [](std::size_t size, std::vector<std::pair<std::size_t, std::uint8_t>> bytes) {
    Bytes m(size, 0);
    for (auto [at, v] : bytes) m[at] = v;
    return m;
  };
  struct row {
    Bytes m;
    S state;
  };
  // Byte 10 selects the kind of report and byte 12 the state within it. With 12 bytes there is no
  // byte 12, hence NO_DATA. The two rows with 0x71 hold the same values and differ by one byte of
  // length, which alone changes the state.
  const row rows[] = {
      {message(12, {}), S::NO_DATA},
      {message(13, {{10, 1}, {12, 4}}), S::USER_MMI_FSM_STATE_CONNECTED},
      {message(13, {{10, 1}, {12, 14}}), S::USER_MMI_FSM_STATE_POWER_ON},
      {message(13, {{10, 1}, {12, 1}}), S::UNKONW},
      {message(13, {{10, 1}, {12, 12}}), S::UNKONW},
      {message(13, {{10, 5}, {12, 9}}), S::USER_PTP_CREATE_CONN_OK},
      {message(15, {{10, 128}, {12, 0x71}, {14, 2}}), S::USER_PTP_SECONDARY},
      {message(16, {{10, 128}, {12, 0x71}, {14, 2}}), S::MMI_CMD_RESPONSE},
      {message(13, {{10, 0}, {11, 1}}), S::UNKONW},
      {message(13, {{10, 16}}), S::PROFILE_UPDATE},
  };
  for (const auto& r : rows) EXPECT_EQ(MMI_CALLBACK_STATE::decode_state(r.m), r.state) << state_name(r.state);
  // Byte 14 is a set of bits: 0x05 has bits 0 and 2, giving A2DP and HF. The size must be exactly
  // 16, so the same bytes in a 17-byte message give an empty list.
  EXPECT_EQ(MMI_CALLBACK_STATE::decode_profiles(message(16, {{10, 16}, {14, 0x05}})),
            (std::vector<S>{S::PROFILE_UPDATE_A2DP, S::PROFILE_UPDATE_HF}));
  EXPECT_TRUE(MMI_CALLBACK_STATE::decode_profiles(message(17, {{10, 16}, {14, 0x05}})).empty());
  // Four separate bytes give four states, in the order of their positions. One byte less, 37
  // instead of 38, and nothing is decoded.
  EXPECT_EQ(MMI_CALLBACK_STATE::decode_all_states(message(38, {{12, 5}, {17, 1}, {19, 1}, {21, 5}})),
            (std::vector<S>{S::TR_MMI_STATE_CONNECTED, S::TR_ROLE_PRIMARY, S::TR_ADAPTER_PLUG, S::TR_CHARGER_COMPLETE}));
  EXPECT_TRUE(MMI_CALLBACK_STATE::decode_all_states(message(37, {{12, 5}})).empty());
  EXPECT_EQ(MMI_CALLBACK_STATE::decode_tr_state(message(12, {{10, 112}})), S::TR_ALL_STATE);
  EXPECT_EQ(state_name(S::TR_ADAPTER_NUPLUG), "TR_ADAPTER_NUPLUG");
  // Fixes the enumerator's numeric value, so inserting a state before it shows up here.
  EXPECT_EQ(static_cast<int>(S::TR_ALL_STATE), 65);

  // A state report becomes a message with its state and its name after the payload.
  ResBinParser p;
  // Byte 10 is 0x10, the 16 of the profile rows above, and byte 14 is 0x05. The text starts at
  // byte 12, so 00 00 05 00 becomes 00000500.
  p.append_bytes(hex("50 49 07 C0 00 00 00 00 06 00 10 00 00 00 05 00"));
  auto [messages, matched] = p.parse_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].state, S::PROFILE_UPDATE);
  EXPECT_TRUE(messages[0].has_state(S::PROFILE_UPDATE_HF));
  EXPECT_FALSE(messages[0].has_state(S::PROFILE_UPDATE_SPP));
  EXPECT_EQ(messages[0].msg, "00000500 MMI_STATE[PROFILE_UPDATE]");
}

TEST(TarskMessages, RecordViews) {
  ResMessage m;
  EXPECT_EQ(m.state, MMI_P2P_STATE::NO_DATA);
  EXPECT_EQ(m.ffalg, FrameFlag::none);
  // Bytes 4 to 7 form the word, low byte first. Ten bytes are enough for it, but header and
  // payload stay empty until an eleventh byte gives the record a payload.
  m.raw_data = hex("50 49 01 C0 78 56 34 12 00 00");
  EXPECT_EQ(m.raw_word_text(), "0x12345678");
  EXPECT_TRUE(m.payload_bytes().empty());
  EXPECT_TRUE(m.header_bytes().empty());
  m.raw_data.push_back(0x06);
  EXPECT_EQ(m.payload_bytes(), hex("06"));
  EXPECT_EQ(m.header_bytes().size(), 10u);
  m.raw_data.resize(9);
  EXPECT_EQ(m.raw_word_text(), "");
  m.msg_fixed_log = "0A0B";
  m.state = MMI_P2P_STATE::PROFILE_UPDATE;
  m.msg = "text";
  // The clone takes the text over, but its state and fixed log are back at their defaults; code
  // that needs these has to set them again.
  auto c = m.clone_message();
  EXPECT_TRUE(c.msg_fixed_log.empty());
  EXPECT_EQ(c.state, MMI_P2P_STATE::NO_DATA);
  EXPECT_EQ(c.msg, "text");
}

TEST(TarskChips, PartNamesAndRules) {
  // The upper half of the number is the chip and the lower half its variant, and the suffix
  // depends on both: 1111 gives PRU279C but plain PRU267. An unlisted variant is shown as
  // hexadecimal without the leading zero.
  const std::pair<std::uint32_t, const char*> names[] = {{0x02791111, "PRU279C"}, {0x02795555, "PRU279"}, {0x0281ABCD, "0x281ABCD"},
                                                          {0x02671111, "PRU267"},  {0x02671222, "PRU267G"}, {0x02815555, "PRU281"}};
  for (const auto& [id, name] : names) EXPECT_EQ(partName(id), name);
  EXPECT_TRUE(chip_rules(0x02795555).crc32);
  EXPECT_FALSE(chip_rules(0x01234567).crc32);
  // The lower half 1234 belongs to no name above, yet the rule applies, and an id of 0 still gets
  // an update time.
  EXPECT_TRUE(chip_rules(0x02811234).mcu_last);
  EXPECT_EQ(chip_rules(0).update_ms, 25000);
  EXPECT_EQ(chip_rules(0x02819999).erase_ms, 20000);
}

}  // namespace
}  // namespace tarsk
