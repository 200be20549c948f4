// Manifests signed by openssl with keys from openssl genpkey, installed as the
// deployment's: what is accepted, what is refused and why, the records read
// from the document, and the timer before a signed link expires.
#include "agent/updates/manifest/manifest.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>

#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::eventually;
using hvx::update_testing::signing_keys;
using namespace hvx::updates;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the manifest reader from the outside: each test builds header and body text, hands both
// to parse_manifest, and compares the verdict, the filled manifest_info and the error lines logged
// on the way. Tests that need keys, a release date or the log use the fixture, which sets up a
// root folder, a deployment, the time zone and a fresh log capture. The shared document below has
// two links with an expiry, one without and one empty, so a single parse shows how each is
// recorded. The timer tests stand apart and mostly drive expiry_pacing with clocks they move by
// hand.
const std::string firmware_manifest = R"({
  "name": "Loomi 40",
  "ver": "2.4.1",
  "isCritical": true,
  "releaseNotesUrl": "https://notes.example/loomi",
  "releasedAt": {"timestamp": 1700000000123},
  "main": {"ver": "2.4.1", "url": "https://cdn.example/main.bin?sig=a&expires=1700003600",
           "metadata": {"filename": "main.bin", "size": 1234,
                        "hash": {"alg": "SHA_512", "base64": "bWFpbg=="}}},
  "audio": {"ver": "1.0.9", "url": "https://cdn.example/audio.bin",
            "metadata": {"filename": "audio.bin", "size": 77, "hash": {"alg": "SHA_512", "base64": "YXVkaW8="}}},
  "languagePacks": {"da": {"ver": "3", "url": "https://cdn.example/da.pack?expires=1700001800",
                           "metadata": {"filename": "da.pack", "size": 9}},
                    "nl": {"ver": "3", "url": ""}},
  "notes": "not an object, not read"
})";

class manifest : public hvx::testing::cadro_root_test {
 protected:
  // The base set-up comes first because the log folder lies under root().
  void SetUp() override {
    // Release dates are compared as text, so the zone must not depend on the machine: 1700000000
    // is 22:13:20 on 14 November 2023 in UTC, but already the 15th two hours further east.
    cadro_root_test::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    hvx::update_testing::install_deployment();
    log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
  }
  // Undoes SetUp in reverse: the capture, whose folder is under root(), goes before the base class
  // tears down.
  void TearDown() override {
    log_.reset();
    cadro_root_test::TearDown();
  }

  static std::string header(const std::string& value) { return "X-Hvx-Sig: " + value + "\r\n"; }
  // Signs exactly the bytes given, so the same string must be passed as the body; a test that
  // wants a mismatch passes a different one.
  static std::string signed_header(const std::string& text, signing_keys::key k = signing_keys::key2) {
    return header(signing_keys::instance().signature_value(text, k));
  }
  // Keeps only lines that begin with "Error"; rfind with position 0 can match nowhere but at the
  // start, so a line that merely contains the word is not counted.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& line : log_->lines()) {
      if (line.rfind("Error", 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<hvx::testing::log_capture> log_;
};

TEST_F(manifest, a_manifest_signed_by_either_deployed_key_is_read_whole) {
  auto& keys = signing_keys::instance();
  struct row {
    signing_keys::key key;
    const char* digest;
    const char* algorithm;
  };
  // Both keys are tried with SHA-512, and key1 also with SHA-256, so neither the key nor the
  // digest may be fixed in the reader.
  for (const auto& r : {row{signing_keys::key2, "sha512", "rsa_pkcs1-pss_sha512"},
                        row{signing_keys::key1, "sha512", "rsa_pkcs1-pss_sha512"},
                        row{signing_keys::key1, "sha256", "rsa_pkcs1-pss_sha256"}}) {
    manifest_info info;
    std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                          header(keys.signature_value(firmware_manifest, r.key, r.digest, r.algorithm)) + "\r\n";
    // An assertion rather than an expectation: the checks below read info, which means nothing
    // after a refusal.
    ASSERT_TRUE(parse_manifest(headers, firmware_manifest, info)) << r.algorithm;
    EXPECT_EQ(info.name, "Loomi 40");
    EXPECT_EQ(info.ver, "2.4.1");
    EXPECT_TRUE(info.isCritical);
    EXPECT_EQ(info.releaseNotesUrl, "https://notes.example/loomi");
    EXPECT_EQ(info.releasedAt, "11-14-2023");
    // Members in byte order of their keys, the language packs in their place.
    ASSERT_EQ(info.files.size(), 4u);
    std::vector<std::string> names;
    for (const auto& f : info.files) names.push_back(f.name);
    // "audio" sorts before "languagePacks", which sorts before "main", so the packs "da" and "nl"
    // stand between the two. The string member "notes" gives no entry.
    EXPECT_THAT(names, ElementsAre("audio", "da", "nl", "main"));
    const auto& main = info.files[3];
    EXPECT_EQ(main.ver, "2.4.1");
    EXPECT_EQ(main.url, "https://cdn.example/main.bin?sig=a&expires=1700003600");
    EXPECT_EQ(main.filename, "main.bin");
    EXPECT_EQ(main.size, 1234);
    EXPECT_EQ(main.hash, "bWFpbg==");
    EXPECT_EQ(main.expires, 1700003600);
    // 0 stands for a link without an expiry; the audio link has no query at all.
    EXPECT_EQ(info.files[0].expires, 0);
    EXPECT_EQ(info.files[1].filename, "da.pack");
    EXPECT_EQ(info.files[1].hash, "") << "no hash given";
    EXPECT_EQ(info.files[2].url, "");
    // The four expiries are 0, 1700001800, 0 and 1700003600; the zeros are passed over, otherwise
    // the answer would be 0.
    EXPECT_EQ(earliest_expiry(info), 1700001800);
  }
  // Checked after the loop, so it covers all three signatures: an accepted manifest logs no error.
  EXPECT_TRUE(errors().empty());
}

TEST_F(manifest, refusals_name_their_reason) {
  auto& keys = signing_keys::instance();
  const std::string text = firmware_manifest;
  const std::string signature = keys.sign(text);
  std::string one_blank_changed = text;
  // The first blank is indentation between JSON tokens, so the document still means the same. Only
  // a signature taken over the raw bytes can tell the two apart.
  one_blank_changed[one_blank_changed.find(' ')] = '\t';
  // This document and the ones after it are signed correctly in their rows, so the refusal has to
  // come from the value inside and not from the signature.
  const std::string sha256_entry = R"({"name": "x", "main": {"url": "https://cdn.example/m",
      "metadata": {"filename": "m", "hash": {"alg": "SHA_256", "base64": "AAAA"}}}})";
  const std::string far_expiry = R"({"main": {"url": "https://cdn.example/m?expires=12345678901234567890"}})";
  const std::string huge_size = R"({"main": {"url": "https://cdn.example/m", "metadata": {"size": 8e24}}})";
  // One more than the largest signed 32-bit number, 2147483647: the smallest size that must be
  // refused.
  const std::string size_2_31 = R"({"main": {"url": "https://cdn.example/m", "metadata": {"size": 2147483648}}})";
  const std::string time_1e19 = R"({"name": "x", "releasedAt": {"timestamp": 1e19}})";
  // Too large even for an unsigned 64-bit integer, so it is held as a floating-point number, which
  // is why the expected message shows 1e+20 and not the digits.
  const std::string time_of_twenty_digits = R"({"name": "x", "releasedAt": {"timestamp": 99999999999999999999}})";
  // One more than the largest signed 64-bit number. It is still reported digit by digit, unlike
  // the twenty-digit value above.
  const std::string time_2_63 = R"({"name": "x", "releasedAt": {"timestamp": 9223372036854775808}})";
  const std::string time_below = R"({"name": "x", "releasedAt": {"timestamp": -9.3e18}})";
  const std::string tail = R"("name": "x"})";
  // The brace, the blanks and the tail add up to 1 + (524288 - 12) + 12 = 524289 bytes, one over
  // the bound. The text is valid JSON and is signed, so its size is the only ground for refusing
  // it.
  const std::string past_bound = "{" + std::string(max_manifest_size - tail.size(), ' ') + tail;

  struct row {
    const char* what;
    std::string headers;
    std::string body;
    const char* error;  // the start of the one error line
  };
  const row rows[] = {
      {"no header", "Content-Type: application/json\r\n", text, "Missing signature verification header !"},
      {"signature only", header("signature=" + signature), text, "Missing signature verification header !"},
      {"algorithm only", header("algorithm=rsa_pkcs1-pss_sha512"), text, "Missing signature verification header !"},
      {"blank after the comma", header("signature=" + signature + ", algorithm=rsa_pkcs1-pss_sha512"), text,
       "Missing signature verification header !"},
      {"upper-case algorithm", header("signature=" + signature + ",algorithm=RSA_PKCS1-PSS_SHA512"), text,
       "Encryption algorithm unrecognized: [RSA_PKCS1-PSS_SHA512]"},
      {"empty signature", header("signature=,algorithm=rsa_pkcs1-pss_sha512"), text,
       "Missing signature [rsa_pkcs1-pss_sha512]"},
      {"one blank changed", signed_header(text), one_blank_changed,
       "Manifest content isn't verified! Algorithm rsa_pkcs1-pss_sha512"},
      {"a stranger's key", signed_header(text, signing_keys::stranger), text,
       "Manifest content isn't verified! Algorithm rsa_pkcs1-pss_sha512"},
      {"SHA-256 signature named SHA-512",
       header("signature=" + keys.sign(text, signing_keys::key2, "sha256") + ",algorithm=rsa_pkcs1-pss_sha512"), text,
       "Manifest content isn't verified! Algorithm rsa_pkcs1-pss_sha512"},
      {"SHA-256 file hash", signed_header(sha256_entry), sha256_entry, "unsupported algorithm [SHA_256]"},
      {"expiry of twenty digits", signed_header(far_expiry), far_expiry,
       "Unexpected value of URL expiration time [12345678901234567890, "
       "https://cdn.example/m?expires=12345678901234567890]"},
      {"size past 32 bits", signed_header(huge_size), huge_size, "Manifest file size out of range [8e+24]"},
      {"size of 2^31", signed_header(size_2_31), size_2_31, "Manifest file size out of range [2147483648]"},
      {"release time of 1e19", signed_header(time_1e19), time_1e19, "Manifest release time out of range [1e+19]"},
      {"release time of twenty digits", signed_header(time_of_twenty_digits), time_of_twenty_digits,
       "Manifest release time out of range [1e+20]"},
      {"release time of 2^63", signed_header(time_2_63), time_2_63,
       "Manifest release time out of range [9223372036854775808]"},
      {"release time below -2^63", signed_header(time_below), time_below,
       "Manifest release time out of range [-9.3e+18]"},
      {"not JSON", signed_header("{\"name\": "), "{\"name\": ", "copy_file invalid manifest json: ["},
      {"JSON with a comment", signed_header("{/* c */}"), "{/* c */}", "copy_file invalid manifest json: ["},
      {"larger than the bound", signed_header(past_bound), past_bound,
       "Manifest of 524289 bytes refused: larger than 524288 bytes"},
  };
  for (const auto& r : rows) {
    // Each row needs a log of its own, or the count of one error line would include those of
    // earlier rows. The old capture is closed before its folder is removed, and the new one opens
    // after that.
    log_.reset();
    std::filesystem::remove_all(root() / "logs");
    log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    manifest_info info;
    EXPECT_FALSE(parse_manifest(r.headers, r.body, info)) << r.what;
    auto lines = errors();
    // Stops the test when the count is wrong, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << r.what;
    EXPECT_THAT(lines[0], HasSubstr(r.error)) << r.what;
  }
}

// The bound leaves room for far more than a real manifest: one of its size is read whole.
TEST_F(manifest, a_manifest_of_the_bounds_size_is_read) {
  // The closing brace is left off so that members and padding can be added before it. The added
  // members are plain numbers, so "main" stays the only file entry, and the current length in each
  // name keeps the names distinct.
  std::string text = R"({"name": "x", "main": {"ver": "2", "url": ""})";
  while (text.size() < max_manifest_size - 32) text += R"(, "k)" + std::to_string(text.size()) + R"(": 0)";
  // A member adds at most 14 characters and the loop ends within 32 of the bound, so this unsigned
  // subtraction cannot go below zero.
  text += std::string(max_manifest_size - 1 - text.size(), ' ') + "}";
  ASSERT_EQ(text.size(), max_manifest_size);
  manifest_info info;
  EXPECT_TRUE(parse_manifest(signed_header(text), text, info));
  EXPECT_EQ(info.name, "x");
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_EQ(info.files[0].ver, "2");
  EXPECT_TRUE(errors().empty());
}

// Every document is signed correctly and all but the last differ from a good one in the type of
// one member, so the reader gets past the signature and must turn the type mismatch into a plain
// false.
TEST_F(manifest, members_of_the_wrong_type_are_a_refusal_not_an_exception) {
  const std::string documents[] = {
      R"({"main": {"url": "https://cdn.example/m", "metadata": {"filename": "m", "size": "1234"}}})",
      R"({"languagePacks": {"da": "https://cdn.example/da"}})",
      R"({"isCritical": "yes"})",
      R"({"name": 7})",
      R"({"releasedAt": {"timestamp": "today"}})",
      R"({"main": {"url": "https://cdn.example/m", "metadata": "m.bin"}})",
      R"(["not", "an", "object"])",
  };
  for (const auto& text : documents) {
    manifest_info info;
    // Starts as true so that the check below fails if the call throws before it assigns.
    bool accepted = true;
    EXPECT_NO_THROW(accepted = parse_manifest(signed_header(text), text, info)) << text;
    EXPECT_FALSE(accepted) << text;
  }
}

TEST_F(manifest, the_signature_header_is_found_in_any_case_in_the_last_response_only) {
  // A body with only a name is enough: the later parses that succeed show that a manifest without
  // files is accepted.
  const std::string text = R"({"name": "n"})";
  const std::string value = signing_keys::instance().signature_value(text);
  manifest_info info;
  // The line also ends in a bare line feed, without a carriage return.
  EXPECT_TRUE(parse_manifest("x-hvx-sig: " + value + "\n", text, info));
  // A proxy's answer to the tunnel request comes first and is not the manifest's.
  std::string tunnel = "HTTP/1.1 200 Connection established\r\nX-Hvx-Sig: " + value +
                       "\r\n\r\nHTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
  // The right signature stands in the first block of headers, so accepting it would mean that
  // blocks before the last are searched.
  EXPECT_FALSE(parse_manifest(tunnel, text, info));
  // Later keys win; a value may hold equals signs; unknown keys are ignored.
  std::string doubled = "X-Hvx-Sig: algorithm=rsa_pkcs1-pss_sha256,other=1=2,," + value + "\r\n";
  EXPECT_TRUE(parse_manifest(doubled, text, info));
}

TEST(response_headers, lines_are_split_as_the_reader_expects) {
  auto h = parse_response_headers(
      "HTTP/1.1 100 Continue\r\nOld: gone\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
      "Bare:\nBlank:\r\nNo colon line\r\nTight:value\r\nA: 1\r\na: 2\r\nB:  two blanks\r\n");
  // A new status line starts the collection over, so headers of the interim 100 response do not
  // survive.
  EXPECT_EQ(h.count("Old"), 0u);
  EXPECT_EQ(h.at("content-type"), "text/plain");
  EXPECT_EQ(h.count("Bare"), 0u) << "a colon as the last character is ignored";
  EXPECT_EQ(h.at("Blank"), "") << "the carriage return is taken for the blank";
  EXPECT_EQ(h.at("Tight"), "alue") << "the character after the colon is taken for the blank";
  // Names are compared without regard to case, so "a" replaces the value of "A" instead of adding
  // a second entry.
  EXPECT_EQ(h.at("A"), "2");
  // Only one character after the colon is dropped; the second blank belongs to the value.
  EXPECT_EQ(h.at("B"), " two blanks");
  // The five are Content-Type, Blank, Tight, A and B; status lines and the line without a colon
  // add nothing.
  EXPECT_EQ(h.size(), 5u);
}

TEST_F(manifest, links_and_dates_give_their_expiry_and_release_date) {
  struct row {
    const char* url;
    int64_t expires;
  };
  // The expiry counts only as the last parameter of the link: "&b=2" after it gives 0. A missing
  // number, a link with nothing before the question mark and a link holding a blank give 0 as
  // well, and none of these is a refusal.
  const row links[] = {
      {"https://cdn.example/f?token=x&expires=1712345678", 1712345678},
      {"https://cdn.example/f?expires=1712345678", 1712345678},
      {"https://cdn.example/f?expires=1712345678&b=2", 0},
      {"https://cdn.example/f?a=1&&expires=9", 9},
      {"https://cdn.example/f&expires=", 0},
      {"?expires=5", 0},
      {"https://cdn.example/a b?expires=5", 0},
      {"https://cdn.example/f?expires=9223372036854775807", INT64_MAX},
  };
  for (const auto& l : links) {
    manifest_fields f;
    f.name = "x";
    // Calls the reader of a single entry directly, so no signature is involved.
    ASSERT_TRUE(parse_manifest_file({{"url", l.url}}, f)) << l.url;
    EXPECT_EQ(f.expires, l.expires) << l.url;
  }
  // Zero and negative times within the signed 64-bit range are accepted but give no date, down to
  // the lowest value itself; the refusal test covers a time below that range.
  for (const char* stamp : {"0", "-5000", "-9223372036854775808", "-1e18"}) {
    std::string text = std::string(R"({"releasedAt": {"timestamp": )") + stamp + "}}";
    manifest_info info;
    // Filled beforehand so that an empty result proves the parse clears the field and does not
    // just leave it alone.
    info.releasedAt = "stale";
    ASSERT_TRUE(parse_manifest(signed_header(text), text, info));
    EXPECT_EQ(info.releasedAt, "") << stamp;
  }
}

TEST(manifest_records, earliest_expiry_and_entries_by_name) {
  manifest_info info;
  // The first pair has no expiry and the earliest one comes last, so neither taking the first
  // entry nor a plain minimum would give 1500.
  for (auto [name, expiry] : {std::pair{"a", 0}, {"b", 2000}, {"c", 1500}}) {
    manifest_fields f;
    f.name = name;
    f.expires = expiry;
    info.files.push_back(f);
  }
  EXPECT_EQ(earliest_expiry(info), 1500);
  EXPECT_EQ(earliest_expiry(manifest_info{}), 0);
  ASSERT_TRUE(find_manifest_entry(info, "b").has_value());
  EXPECT_EQ(find_manifest_entry(info, "b")->expires, 2000);
  // Entry names, unlike header names, are matched with their case.
  EXPECT_FALSE(find_manifest_entry(info, "B").has_value());
}

TEST(expiration_handler, fires_a_minute_before_the_link_expires_and_paces_repeats) {
  // Two clocks are replaced: the calendar clock is compared with the link's expiry, and the steady
  // clock measures the time since the last run, so that setting the system time does not disturb
  // the pacing.
  auto steady = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  int64_t calendar = 1'700'000'000;
  expiry_pacing pacing([steady] { return *steady; }, [&calendar] { return calendar; });
  // 3600 seconds less the minute of lead is 3540 seconds, or 3,540,000 ms.
  EXPECT_EQ(pacing.delay_ms(calendar + 3600), 3'540'000u);
  EXPECT_EQ(pacing.delay_ms(calendar + 61), 1'000u);
  // From a minute before the expiry onwards nothing is left to wait; the delay is then 1 ms, never
  // 0 or negative.
  EXPECT_EQ(pacing.delay_ms(calendar + 60), 1u);
  EXPECT_EQ(pacing.delay_ms(calendar + 30), 1u);
  EXPECT_EQ(pacing.delay_ms(calendar - 500), 1u) << "already expired";

  pacing.record_run();
  *steady += std::chrono::seconds(10);
  // Ten seconds of the minute have gone by, so 50 remain although the link alone would ask for 1
  // ms.
  EXPECT_EQ(pacing.delay_ms(calendar + 30), 50'000u) << "a repeat waits out the minute since the last run";
  // The longer of the two waits decides: 3540 seconds outlast the 50 left of the minute.
  EXPECT_EQ(pacing.delay_ms(calendar + 3600), 3'540'000u) << "a later expiry is not held back";
  *steady += std::chrono::seconds(50);
  EXPECT_EQ(pacing.delay_ms(calendar + 30), 1u);

  // An expiry of 0 means that no link expires, so no job is made and callers must expect a null
  // result.
  EXPECT_EQ(create_expiration_handler(0, [] {}, pacing), nullptr);
}

// A link that names a time centuries ahead, or the largest 64-bit time, waits the longest a job
// waits (100 years), paced or not; once the milliseconds wrapped and such a link fired within a
// second, then again every minute.
TEST(expiration_handler, a_link_expiring_centuries_ahead_waits_the_longest_a_job_waits) {
  auto steady = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  int64_t calendar = 1'700'000'000;
  expiry_pacing pacing([steady] { return *steady; }, [&calendar] { return calendar; });
  // 100 years of 365 days: 36,500 days of 86,400,000 ms each.
  constexpr uint64_t century_ms = 3'153'600'000'000;
  // The last value meets the limit exactly once the minute of lead is taken off: 3,153,600,060 -
  // 60 seconds is 3,153,600,000,000 ms.
  for (int64_t expiry : {int64_t{11'000'000'000}, int64_t{18'446'745'840'709'612}, INT64_MAX,
                         calendar + 3'153'600'060}) {
    SCOPED_TRACE(expiry);
    EXPECT_EQ(pacing.delay_ms(expiry), century_ms);
    pacing.record_run();
    EXPECT_EQ(pacing.delay_ms(expiry), century_ms) << "a later expiry is not held back";
  }
  // One second nearer, the wait is again the link's own, which shows that the limit starts exactly
  // at 100 years.
  EXPECT_EQ(pacing.delay_ms(calendar + 3'153'600'059), century_ms - 1000);
  // With a negative calendar time, the largest expiry minus the clock no longer fits in 64 signed
  // bits, so the delay cannot come from a plain subtraction.
  calendar = -1'000;
  EXPECT_EQ(pacing.delay_ms(INT64_MAX), century_ms) << "a clock before the epoch";
}

TEST(expiration_handler, a_link_about_to_expire_fires_at_once_and_the_run_is_remembered) {
  // Real clocks are used from here on, so the checks leave room for a slow machine.
  expiry_pacing pacing;
  std::atomic<int> runs{0};
  // Thirty seconds is less than the minute of lead, so the job is due after 1 ms.
  auto job = create_expiration_handler(static_cast<int64_t>(std::time(nullptr)) + 30, [&] { ++runs; }, pacing);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(eventually([&] { return runs == 1; }));
  // The next such link of the same caller waits for most of a minute.
  EXPECT_GT(pacing.delay_ms(static_cast<int64_t>(std::time(nullptr)) + 30), 50'000u);
  // This link expires now, yet the pacing holds it back for most of a minute, which gives the next
  // line time to cancel it.
  auto second = create_expiration_handler(static_cast<int64_t>(std::time(nullptr)), [&] { ++runs; }, pacing);
  second.reset();  // cancelled before it runs
  EXPECT_EQ(runs, 1);
  expiry_pacing other_caller;
  // The minute between runs belongs to each pacing object, so a caller with its own is not held
  // back by the run above.
  EXPECT_EQ(other_caller.delay_ms(static_cast<int64_t>(std::time(nullptr)) + 30), 1u);
}

}  // namespace
