// Linking the schema library alone must register every schema file: this test
// names no generated type, it finds every message by its full name through the
// generated pool and resolves each one as an Any payload in the JSON form.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "proto/tests/schema_files.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::MessageFactory;

// Walks the schema files' descriptors to gather message names, nested ones included, then puts
// each name through the lookups a receiver of unknown messages depends on. The first test goes
// from name to descriptor to generated class, the second parses each name as an Any payload, and
// the last two check a name that must fail and a file option that must exist. Because the names
// come from descriptors, a new message in a listed file is covered without a change here.
void collect(const Descriptor* message, std::vector<std::string>& names) {
  // A map field gets a nested entry type from the schema compiler. It is no message of its own, so
  // it is left out.
  if (message->options().map_entry()) return;
  names.push_back(message->full_name());
  for (int i = 0; i < message->nested_type_count(); ++i) collect(message->nested_type(i), names);
}

std::vector<std::string> all_message_names() {
  std::vector<std::string> names;
  for (auto file_name : hvx::protocol::testing::schema_files) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(std::string(file_name));
    // An EXPECT, since gtest's fatal ASSERT needs a function returning void. The continue below
    // lets the remaining files be reported too.
    EXPECT_NE(file, nullptr) << file_name << " is not registered";
    if (!file) continue;
    for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), names);
  }
  return names;
}

TEST(schema_registry, every_message_is_found_by_full_name_with_its_generated_class) {
  const auto names = all_message_names();
  // With no names the loop below would pass without having checked anything.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto* descriptor = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    ASSERT_NE(descriptor, nullptr);
    // The generated factory only knows classes compiled into the program.
    const auto* prototype = MessageFactory::generated_factory()->GetPrototype(descriptor);
    ASSERT_NE(prototype, nullptr);
    // The class must describe exactly the type looked up, so the pointers are compared and not
    // just the names.
    EXPECT_EQ(prototype->GetDescriptor(), descriptor);
  }
}

TEST(schema_registry, every_message_resolves_as_an_any_payload_of_the_envelope) {
  const auto* envelope_type =
      DescriptorPool::generated_pool()->FindMessageTypeByName("hvx.protocol.Message");
  ASSERT_NE(envelope_type, nullptr);
  const auto* prototype = MessageFactory::generated_factory()->GetPrototype(envelope_type);
  for (const auto& name : all_message_names()) {
    SCOPED_TRACE(name);
    std::unique_ptr<google::protobuf::Message> envelope(prototype->New());
    // For the name hvx.protocol.Result the payload becomes {"@type":
    // "type.googleapis.com/hvx.protocol.Result"}. It has no fields, so the parse depends on
    // finding the type and not on its contents.
    const std::string text = R"({"verb": "SET", "path": "/x", "payload": {"@type": "type.googleapis.com/)" +
                             name + R"("}})";
    const auto status = google::protobuf::util::JsonStringToMessage(text, envelope.get());
    EXPECT_TRUE(status.ok()) << status.ToString();
  }
}

TEST(schema_registry, an_unregistered_payload_type_cannot_be_decoded) {
  const auto* envelope_type =
      DescriptorPool::generated_pool()->FindMessageTypeByName("hvx.protocol.Message");
  ASSERT_NE(envelope_type, nullptr);
  std::unique_ptr<google::protobuf::Message> envelope(
      MessageFactory::generated_factory()->GetPrototype(envelope_type)->New());
  const auto status = google::protobuf::util::JsonStringToMessage(
      R"({"verb": "SET", "path": "/x", "payload": {"@type": "type.googleapis.com/hvx.protocol.nowhere.Missing", "value": true}})",
      envelope.get());
  // Shows that the test above can fail: an unknown type makes the parser refuse the envelope
  // instead of dropping the payload.
  EXPECT_FALSE(status.ok());
}

TEST(schema_registry, the_cloud_sync_version_option_is_registered) {
  const auto* extension = DescriptorPool::generated_pool()->FindExtensionByName(
      "hvx.protocol.sync_brakmor.brakmor_proto_version");
  ASSERT_NE(extension, nullptr);
  // Descriptors store a custom option under its number, so a changed number would no longer match
  // options already compiled in.
  EXPECT_EQ(extension->number(), 50000);
  EXPECT_EQ(extension->containing_type()->full_name(), "google.protobuf.FileOptions");
}

}  // namespace
