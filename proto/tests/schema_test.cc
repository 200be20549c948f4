// The schema's messages in the binary and JSON forms, the presence rules the
// wire depends on, the refusals of the JSON parser, and the descriptor data
// (enumerator names, file options) that other code reads.
#include <set>
#include <string>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

// The short forwarders must work as well as the full paths.
#include "proto/devices.pb.h"
#include "proto/haptic.pb.h"
#include "proto/hvx/protocol/audio.pb.h"
#include "proto/hvx/protocol/message.pb.h"
#include "proto/hvx/protocol/settings.pb.h"
#include "proto/hvx/protocol/sync_brakmor.pb.h"
#include "proto/hvx/protocol/util.pb.h"
#include "proto/tests/json_form.h"
#include "proto/tests/sample_messages.h"
#include "proto/tests/schema_files.h"

namespace {

using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageDifferencer;
using google::protobuf::util::MessageToJsonString;
using hvx::protocol::testing::all_samples;
using hvx::protocol::testing::wire_parse_options;
using hvx::protocol::testing::wire_print_options;

std::string to_json(const google::protobuf::Message& message) {
  std::string text;
  const auto status = MessageToJsonString(message, &text, wire_print_options());
  EXPECT_TRUE(status.ok()) << status.ToString();
  return text;
}

// Deterministic, so that maps serialise in one order and bytes can be compared.
std::string to_bytes(const google::protobuf::Message& message) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    EXPECT_TRUE(message.SerializeToCodedStream(&coded));
  }
  return bytes;
}

bool same(const google::protobuf::Message& a, const google::protobuf::Message& b, std::string* diff) {
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(diff);
  return differencer.Compare(a, b);
}

TEST(schema_samples, every_schema_file_has_a_sample) {
  std::set<std::string> covered;
  for (const auto& s : all_samples()) covered.insert(s.message->GetDescriptor()->file()->name());
  for (auto file : hvx::protocol::testing::schema_files) EXPECT_TRUE(covered.count(std::string(file))) << file;
  EXPECT_EQ(covered.size(), hvx::protocol::testing::schema_files.size());
}

TEST(schema_samples, every_sample_survives_the_binary_form) {
  for (const auto& s : all_samples()) {
    SCOPED_TRACE(s.name);
    const std::string bytes = to_bytes(*s.message);
    std::unique_ptr<google::protobuf::Message> parsed(s.message->New());
    ASSERT_TRUE(parsed->ParseFromString(bytes));
    std::string diff;
    EXPECT_TRUE(same(*s.message, *parsed, &diff)) << diff;
    EXPECT_EQ(to_bytes(*parsed), bytes);
  }
}

TEST(schema_samples, every_sample_survives_our_json_form) {
  for (const auto& s : all_samples()) {
    SCOPED_TRACE(s.name);
    const std::string text = to_json(*s.message);
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "}\n") == 0) << text;
    std::unique_ptr<google::protobuf::Message> parsed(s.message->New());
    const auto status = JsonStringToMessage(text, parsed.get(), wire_parse_options());
    ASSERT_TRUE(status.ok()) << status.ToString() << "\n" << text;
    std::string diff;
    EXPECT_TRUE(same(*s.message, *parsed, &diff)) << diff << "\n" << text;
  }
}

TEST(schema_json_form, names_enumerators_defaults_and_payload_type_as_the_wire_expects) {
  struct expectation {
    std::string sample;
    std::vector<std::string> members;
  };
  const std::vector<expectation> table = {
      {"message_device_broadcast",
       {R"("msgId": "")", R"("verb": "BROADCAST")", R"("sessionId": 0)", R"("code": "SUCCESS")",
        R"("what": "")", R"("@type": "type.googleapis.com/hvx.protocol.devices.Device")",
        R"("userDefinedName": )", R"("serviceProvider": "")", R"("isMarketB2b": true)"}},
      {"message_routes_reply",
       {R"("code": "NO_SUCH_PATH")", R"("exampleJson": )", R"("sessionId": 4000000000)",
        R"("@type": "type.googleapis.com/hvx.protocol.Routes")"}},
      {"message_string_value", {R"("@type": "type.googleapis.com/hvx.protocol.util.StringValue")"}},
      {"devices_settings_list", {R"("intValue": "-9007199254740993")", R"("boolValue": false)"}},
      {"util_uint64_value", {R"("value": "18446744073709551615")"}},
      {"audio_driver_info", {R"("manufacter": "Harvenix")"}},
      {"haptic_play_request", {R"("waveform": "NO_WAVEFORM")"}},
  };
  std::map<std::string, std::string> printed;
  for (const auto& s : all_samples()) printed[s.name] = to_json(*s.message);
  for (const auto& row : table) {
    ASSERT_TRUE(printed.count(row.sample)) << row.sample;
    for (const auto& member : row.members) {
      EXPECT_NE(printed[row.sample].find(member), std::string::npos) << row.sample << " lacks " << member
                                                                     << "\n" << printed[row.sample];
    }
  }
}

TEST(schema_json_form, an_envelope_without_result_and_payload_is_valid_and_prints_no_such_members) {
  hvx::protocol::Message message;
  ASSERT_TRUE(JsonStringToMessage(R"({"verb": "GET", "path": "/devices"})", &message, wire_parse_options()).ok());
  EXPECT_FALSE(message.has_result());
  EXPECT_EQ(message.result().code(), hvx::protocol::Result::INVALID);
  EXPECT_EQ(message.result().what(), "");
  EXPECT_FALSE(message.has_payload());
  const std::string text = to_json(message);
  EXPECT_EQ(text.find("\"result\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"payload\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("origin": "")"), std::string::npos) << text;
}

TEST(schema_presence, an_optional_field_set_to_zero_differs_from_one_not_set_in_every_form) {
  hvx::protocol::util::WinUserSession unset;
  hvx::protocol::util::WinUserSession zero;
  zero.set_id(0);
  std::string diff;
  EXPECT_FALSE(same(unset, zero, &diff));
  EXPECT_NE(to_bytes(unset), to_bytes(zero));
  EXPECT_EQ(to_json(unset).find("\"id\""), std::string::npos);

  hvx::protocol::util::WinUserSession parsed;
  ASSERT_TRUE(JsonStringToMessage(to_json(zero), &parsed, wire_parse_options()).ok());
  EXPECT_TRUE(parsed.has_id());
  hvx::protocol::util::WinUserSession from_bytes;
  ASSERT_TRUE(from_bytes.ParseFromString(to_bytes(zero)));
  EXPECT_TRUE(from_bytes.has_id());
}

TEST(schema_presence, a_plain_field_at_its_default_equals_one_not_set) {
  hvx::protocol::util::BoolValue empty;
  hvx::protocol::util::BoolValue explicit_false;
  explicit_false.set_value(false);
  std::string diff;
  EXPECT_TRUE(same(empty, explicit_false, &diff)) << diff;
  EXPECT_EQ(to_bytes(explicit_false), "");
  hvx::protocol::util::BoolValue parsed;
  ASSERT_TRUE(JsonStringToMessage(R"({"value": false})", &parsed, wire_parse_options()).ok());
  EXPECT_TRUE(same(empty, parsed, &diff)) << diff;
}

TEST(schema_json_parse, refuses_what_the_wire_form_does_not_allow) {
  struct refusal {
    std::string why;
    std::string text;
  };
  const std::vector<refusal> table = {
      {"unknown envelope member", R"({"verb": "GET", "path": "/x", "extra": 1})"},
      {"unknown payload member",
       R"({"verb": "SET", "path": "/x", "payload": {"@type": "type.googleapis.com/hvx.protocol.util.BoolValue", "valu": true}})"},
      {"payload type nobody registers",
       R"({"verb": "SET", "path": "/x", "payload": {"@type": "type.googleapis.com/hvx.protocol.util.Missing"}})"},
      {"payload without a type", R"({"verb": "SET", "path": "/x", "payload": {"value": true}})"},
      {"enumerator in the wrong case", R"({"verb": "get", "path": "/x"})"},
      {"enumerator that does not exist", R"({"verb": "FETCH", "path": "/x"})"},
      {"number for a text", R"({"verb": "GET", "path": 7})"},
      {"negative number for an unsigned field", R"({"sessionId": -1})"},
      {"not JSON", R"({"verb": "GET", )"},
  };
  for (const auto& row : table) {
    hvx::protocol::Message message;
    EXPECT_FALSE(JsonStringToMessage(row.text, &message, wire_parse_options()).ok()) << row.why;
  }
}

TEST(schema_json_parse, accepts_enumerators_in_lower_case_only_when_asked) {
  auto lenient = wire_parse_options();
  lenient.case_insensitive_enum_parsing = true;
  hvx::protocol::Message message;
  ASSERT_TRUE(JsonStringToMessage(R"({"verb": "subscribe", "path": "/x"})", &message, lenient).ok());
  EXPECT_EQ(message.verb(), hvx::protocol::Message::SUBSCRIBE);
}

TEST(schema_wrappers, our_wrappers_are_not_protobufs_well_known_ones) {
  google::protobuf::StringValue well_known;
  well_known.set_value("CadroAgent");
  hvx::protocol::Message message;
  message.mutable_payload()->PackFrom(well_known);
  EXPECT_FALSE(message.payload().Is<hvx::protocol::util::StringValue>());
  hvx::protocol::util::StringValue ours;
  EXPECT_FALSE(message.payload().UnpackTo(&ours));

  message.mutable_payload()->PackFrom(hvx::protocol::util::StringValue());
  EXPECT_EQ(message.payload().type_url(), "type.googleapis.com/hvx.protocol.util.StringValue");
}

TEST(schema_descriptors, give_enumerator_names_by_number) {
  using hvx::protocol::devices::Device;
  EXPECT_EQ(Device::Type_Name(Device::PRESENTER), "PRESENTER");
  EXPECT_EQ(Device::Type_descriptor()->FindValueByNumber(14)->name(), "PRESENTER");
  EXPECT_EQ(Device::Type_descriptor()->FindValueByNumber(15), nullptr);
  EXPECT_EQ(hvx::protocol::Message::Verb_Name(hvx::protocol::Message::UNSUBSCRIBE), "UNSUBSCRIBE");
  EXPECT_EQ(hvx::protocol::Result::Code_Name(hvx::protocol::Result::NOT_MANAGED), "NOT_MANAGED");
  EXPECT_EQ(hvx::protocol::Result::NOT_MANAGED, -15);
}

TEST(schema_descriptors, haptic_waveforms_jump_from_20_to_28_in_descriptor_order) {
  const auto* waveforms = hvx::protocol::haptic::HapticWaveform_descriptor();
  for (int missing = 21; missing <= 27; ++missing) EXPECT_EQ(waveforms->FindValueByNumber(missing), nullptr);
  const int last = waveforms->value_count() - 1;
  EXPECT_EQ(waveforms->value(last)->name(), "WHISPER_COLLISION");
  EXPECT_EQ(waveforms->value(last)->number(), 28);
  EXPECT_EQ(waveforms->value(last - 1)->number(), 20);
}

TEST(schema_descriptors, only_the_cloud_sync_files_carry_options) {
  const std::set<std::string> cloud_sync = {"hvx/protocol/sync_accessory.proto",
                                            "hvx/protocol/sync_policies.proto",
                                            "hvx/protocol/sync_brakmor.proto"};
  for (auto name : hvx::protocol::testing::schema_files) {
    SCOPED_TRACE(std::string(name));
    const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    ASSERT_NE(file, nullptr);
    if (cloud_sync.count(file->name())) {
      EXPECT_EQ(file->options().csharp_namespace(), "Hvx.Brakmor.Proto");
    } else {
      EXPECT_EQ(file->options().ByteSizeLong(), 0u);
    }
  }
  const auto* brakmor = hvx::protocol::sync_brakmor::ClientHello::descriptor()->file();
  EXPECT_EQ(brakmor->options().GetExtension(hvx::protocol::sync_brakmor::brakmor_proto_version), "0.3.4");
}

}  // namespace
