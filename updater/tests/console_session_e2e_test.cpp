// The running CadroUpdater's one-session gate with a console user: another
// user's agent that holds its session open does not keep the console user's
// agent waiting; without a seat the first session holds the others.
#include <sys/stat.h>

#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::testing::eventually;
using hvx::testing::test_process;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;

class console_session : public elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    if (IsSkipped()) return;
    open_the_way();
    write_file(root() / "xdg" / "autostart" / "com.harvenix.cadro.launcher.desktop",
               "[Desktop Entry]\nType=Application\nName=Cadro\nHidden=true\n");
  }
  void TearDown() override {
    write_file(linger(), "");
    holder_.reset();
    elevated_updater::TearDown();
  }

  std::filesystem::path seat() const { return root() / "seat0"; }
  std::filesystem::path linger() const { return root() / "linger"; }
  // The updater as seat0's session says: the file's user, or no seat.
  void start_updater_on_seat() {
    ::setenv("LD_PRELOAD", CADRO_CONSOLE_SEAT_SHIM, 1);
    ::setenv("CADRO_TEST_SEAT0", seat().c_str(), 1);
    start_updater();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("CADRO_TEST_SEAT0");
  }
  // Another user's agent that is served one request and keeps its link.
  void hold_a_session_as_nobody() {
    ::setenv("CADRO_TEST_LINGER", linger().c_str(), 1);
    holder_ = start_client({message("GET", "/internal/elevated/autolaunch")}, nobody);
    ::unsetenv("CADRO_TEST_LINGER");
    ASSERT_TRUE(eventually([&] { return holder_->output().find("data: ") != std::string::npos; }))
        << holder_->output();
  }
  static json switch_on() {
    return {{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"}, {"value", true}};
  }

  std::unique_ptr<test_process> holder_;
};

TEST_F(console_session, the_console_users_agent_is_served_while_another_user_holds_a_session) {
  write_file(seat(), "0");
  start_updater_on_seat();
  hold_a_session_as_nobody();

  // Answered while the other user's link stays open: not held behind it.
  auto const reply = ask("SET", "/internal/elevated/autolaunch", switch_on());
  EXPECT_EQ(code(reply), "SUCCESS") << reply.dump();
  EXPECT_EQ(hvx::testing::read_file(root() / "xdg" / "autostart" / "com.harvenix.cadro.launcher.desktop"),
            "[Desktop Entry]\nType=Application\nName=Cadro\n");
  EXPECT_EQ(holder_->output().find("disconnected"), std::string::npos) << "the other link stayed";

  // The other user's agent is told its session ended, and the log says whose.
  EXPECT_TRUE(eventually([&] {
    return holder_->output().find("\"path\": \"/internal/session_end\"") != std::string::npos;
  })) << holder_->output();
  EXPECT_NE(holder_->output().find("Session ended: the console user's session is served"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return logged("Session [65534] ended: session [0] of the console user is served"); }));
}

TEST_F(console_session, without_a_seat_the_first_session_holds_the_others_until_it_ends) {
  start_updater_on_seat();
  hold_a_session_as_nobody();

  auto root_client = start_client({message("SET", "/internal/elevated/autolaunch", switch_on())});
  ASSERT_TRUE(eventually([&] { return logged("Message for session [0] held in buffer"); }));
  EXPECT_EQ(root_client->output().find("data: "), std::string::npos) << "held";
  write_file(linger(), "");
  auto const answers = answers_of(*root_client);
  ASSERT_EQ(answers.size(), 1u) << root_client->output();
  EXPECT_EQ(code(answers[0]), "SUCCESS");
  EXPECT_TRUE(eventually([&] { return logged("Session [0] unblocked"); }));
}

}  // namespace
