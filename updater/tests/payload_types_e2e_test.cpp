// Requests to the running CadroUpdater whose payload names another type: the
// route decides, so members that fit its type are read as it, and members that
// do not fit leave the request without its payload; either way the route
// answers under the request's own message id. Text that is no message keeps its
// own answer.
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;

class payload_types : public elevated_updater {};

TEST_F(payload_types, a_payload_of_another_type_is_answered_by_its_route_under_its_id) {
  open_the_way();
  start_updater();
  struct row {
    const char* what;
    const char* verb;
    const char* path;
    json payload;
    const char* code;
    const char* text;
  };
  const row rows[] = {
      {"a BoolValue to copy_file", "SET", "/internal/elevated/copy_file",
       {{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"}, {"value", true}},
       "INVALID_ARG", "copy_file wrong format"},
      {"a Transfer with a member of its own", "SET", "/internal/elevated/copy_file",
       {{"@type", "type.googleapis.com/hvx.protocol.util.Transfer"}, {"sourcePath", "/x"}, {"colour", "red"}},
       "INVALID_ARG", "copy_file wrong format"},
      {"a StringValue to launch_installer", "SET", "/internal/elevated/launch_installer",
       {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", "CadroInstaller.dmg"}},
       "INVALID_ARG", "launch_installer wrong format"},
      {"an AppUpdate's members without its type to autolaunch", "SET", "/internal/elevated/autolaunch",
       {{"installerName", "x.dmg"}}, "INVALID_ARG", "wrong format of autolaunch request"},
      {"a StringValue to fwu_mode/enter", "SET", "/internal/elevated/fwu_mode/enter",
       {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", "x"}},
       "INVALID_ARG", "FwUpdateConfig needed"},
      {"a number as get_events' payload", "GET", "/internal/elevated/sentry/get_events", 5,
       "INVALID_ARG", "[sentry] get_events: wrong format"},
      // Members of the route's type under another type's name.
      {"get_events' members named a BoolValue", "GET", "/internal/elevated/sentry/get_events",
       {{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"}, {"newEventsProjectName", "NoSuchProject"}},
       "SUCCESS", ""},
      {"remove_event's member named a Transfer", "SET", "/internal/elevated/sentry/remove_event",
       {{"@type", "type.googleapis.com/hvx.protocol.util.Transfer"}, {"value", "0123456789abcdef"}}, "SUCCESS", ""},
  };
  std::vector<json> messages;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto m = message(rows[i].verb, rows[i].path, rows[i].payload);
    m["msgId"] = "id-" + std::to_string(i);
    messages.push_back(m);
  }
  for (uid_t as : {uid_t{0}, nobody}) {
    SCOPED_TRACE("as user " + std::to_string(as));
    auto const answers = send(messages, as);
    ASSERT_EQ(answers.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(rows[i].what);
      EXPECT_EQ(answers[i].value("msgId", ""), "id-" + std::to_string(i)) << answers[i].dump();
      EXPECT_EQ(answers[i].value("path", ""), rows[i].path);
      EXPECT_EQ(code(answers[i]), rows[i].code);
      EXPECT_EQ(what(answers[i]), rows[i].text);
    }
  }
  // The project name reached the store: the members were read, not dropped.
  EXPECT_TRUE(hvx::testing::eventually(
      [&] { return logged("[sentry] Failed to get events list: unknown project name: NoSuchProject"); }));

  // An envelope that does not parse is still answered as no message.
  auto client = start_client_with_texts({R"({"verb": "SET", "path": 5, "msgId": "x"})"});
  auto const broken = answers_of(*client);
  ASSERT_EQ(broken.size(), 1u) << client->output();
  EXPECT_EQ(broken[0].value("path", ""), "INVALID_MESSAGE_RECEIVED");
  EXPECT_EQ(code(broken[0]), "INVALID_ARG");
}

}  // namespace
