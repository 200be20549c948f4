// The uploader against the scripted HTTPS server: every answer completes the
// exchange, a refused connection does not.
#include "agent/updates/networking/uploader.h"

#include <gtest/gtest.h>

#include "agent/updates/networking/tests/networking_test_support.h"

namespace {

using hvx::update_testing::response;

class uploads : public hvx::networking_testing::networking_test {};

TEST_F(uploads, an_error_answer_completes_the_exchange_with_its_code_body_and_headers) {
  server().script("/envelope", {{500, {{"X-Reason", "full"}}, "try later"}});
  hvx::uploader::request r{server().url("/envelope"), {"Content-Type: application/x-envelope", "X-Auth: k"},
                           std::string("line one\n\0binary", 16)};
  hvx::uploader::response answer;
  ASSERT_TRUE(hvx::uploader::upload(r, answer));
  EXPECT_EQ(answer.code, 500);
  EXPECT_EQ(answer.body, "try later");
  EXPECT_NE(answer.headers.find("X-Reason: full\r\n"), std::string::npos) << answer.headers;
  auto seen = server().requests("/envelope");
  ASSERT_EQ(seen.size(), 1u) << "no retry";
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, r.body);
  EXPECT_EQ(seen[0].header("X-Auth"), "k");
}

TEST_F(uploads, an_empty_body_is_still_a_post) {
  server().script("/ping", {{200}});
  hvx::uploader::response answer;
  ASSERT_TRUE(hvx::uploader::upload({server().url("/ping"), {}, ""}, answer));
  auto seen = server().requests("/ping");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
}

TEST_F(uploads, a_refused_connection_fails_with_one_error_line_and_leaves_the_code) {
  hvx::uploader::response answer;
  answer.code = 77;
  const std::string url = "https://127.0.0.1:" + std::to_string(hvx::update_testing::free_port()) + "/envelope";
  EXPECT_FALSE(hvx::uploader::upload({url, {}, "x"}, answer));
  EXPECT_EQ(answer.code, 77);
  EXPECT_TRUE(logged("curl_easy_perform() failed: Couldn't connect to server"));
}

TEST_F(uploads, a_stalled_service_ends_the_upload_after_the_low_speed_time) {
  response stalled(200, {}, "late");
  stalled.delay = 3600;  // the service never answers in the test's time
  server().script("/envelope", {stalled});
  hvx::uploader::limits stall;
  stall.low_speed_time_s = 1;
  hvx::uploader::response answer;
  EXPECT_FALSE(hvx::uploader::upload({server().url("/envelope"), {}, "dump"}, answer, stall));
  EXPECT_EQ(answer.code, 0);
}

TEST_F(uploads, a_slow_but_moving_answer_is_not_cut_short) {
  // Ten times the limit, for longer than the low-speed time; a time long enough that a loaded
  // machine's pause in the service does not pass for a stall.
  response slow(200, {}, std::string(12000, 'x'));
  slow.rate = 3000;
  server().script("/envelope", {slow});
  hvx::uploader::limits stall;
  stall.low_speed_time_s = 3;
  stall.low_speed_limit = 300;
  hvx::uploader::response answer;
  ASSERT_TRUE(hvx::uploader::upload({server().url("/envelope"), {}, "dump"}, answer, stall));
  EXPECT_EQ(answer.body.size(), 12000u);
}

TEST_F(uploads, the_connection_check_needs_only_an_answer) {
  EXPECT_TRUE(hvx::uploader::check_connection(server().url("/nothing-here")));
  EXPECT_FALSE(hvx::uploader::check_connection("https://127.0.0.1:" +
                                               std::to_string(hvx::update_testing::free_port()) + "/"));
  hvx::update_testing::https_server stranger(root() / "stranger", true);
  ASSERT_TRUE(stranger.started());
  EXPECT_FALSE(hvx::uploader::check_connection(stranger.url("/"))) << "an unknown certificate is no answer";
  EXPECT_TRUE(log_->messages().empty()) << "the check logs nothing";
}

}  // namespace
