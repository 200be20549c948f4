// Firmware pipelines against the scripted update service and the real
// CadroUpdater: the request body, the manifest cache, the online images and
// the administrator's packages, and the choice of the variant.
#include "agent/updates/pipelines/firmware_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "agent/updates/pipelines/tests/pipeline_test_support.h"
#include "common/util/system_info.h"
#include "platform/files.h"

namespace {

using namespace hvx::pipeline;
using hvx::testing::eventually;
using nlohmann::json;
using ::testing::ElementsAre;

// What done received, once it has run.
struct outcome {
  // Guards the fields below, which the callback may write on the downloader's worker while the
  // test thread waits.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool had_info = false;
  FirmwareUpdateInfo info;
  memory_download download;
  std::thread::id thread;

  // The returned function holds this, so the outcome must outlive the check that was given it.
  // Null arguments leave info and download at their former values, so tests look at had_info
  // before info.
  FirmwarePipeline::done_function callback() {
    return [this](const FirmwareUpdateInfo* i, const memory_download* d) {
      std::lock_guard lock(mutex);
      ++calls;
      had_info = i != nullptr;
      if (i) info = *i;
      if (d) download = *d;
      thread = std::this_thread::get_id();
      changed.notify_all();
    };
  }
  // Waits until done has run n times in total, not n more times. After 30 seconds it gives false,
  // so a callback that does not come fails the test instead of hanging it.
  bool wait(int n = 1) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= n; });
  }
};

// The expected meta object is built from the same system calls the request uses, so the comparison
// holds on any machine. Its keys are written in sorted order, because the body is compared as
// text.
std::string machine_meta() {
  return R"({"cadro":{"appVersion":")" + hvx::util::app_version() + R"("},"machineId":")" + hvx::util::machine_id() +
         R"(","os":")" + hvx::util::os_info().name + R"(","osv":")" + hvx::util::os_info().version + R"("})";
}

class firmware : public hvx::pipeline_testing::pipeline_test {
 protected:
  // Builds a manifest with one member per image beside the general fields. The json type keeps its
  // keys sorted, so components come out by name, "audio" before "main", whatever the order of the
  // list given here.
  json manifest_of(const std::vector<std::pair<image, std::string>>& images, const std::string& version = "2.4.1") {
    json m = {{"name", "Loomi 40"},
              {"ver", version},
              {"isCritical", true},
              {"releaseNotesUrl", "https://notes.example/loomi"},
              {"releasedAt", {{"timestamp", 1700000000000}}}};
    for (const auto& [i, v] : images) m[i.name] = entry(i, v);
    return m;
  }
  // Counts the requests since the test began, so the expected numbers below grow from step to
  // step.
  size_t manifest_requests() { return server_->requests(hvx::pipeline_testing::manifest_path).size(); }
};

TEST_F(firmware, the_request_body_is_compact_with_sorted_keys) {
  const std::string meta = machine_meta();
  EXPECT_EQ(make_firmware_request_body("Loomi 40", "1.2.3", "2.0.0", "SN9", "release"),
            R"({"buildType":"release","meta":)" + meta +
                R"(,"product":"Loomi 40","serial":"SN9","targetVersion":"2.0.0","version":"1.2.3"})");
  // Empty target version, serial and build type are left out of the body altogether, not sent as
  // empty strings.
  EXPECT_EQ(make_firmware_request_body("Loomi 40", "1.2.3", "", "", ""),
            R"({"meta":)" + meta + R"(,"product":"Loomi 40","version":"1.2.3"})");
  auto request = firmware_manifest_request("{}");
  EXPECT_EQ(request.url, server_->url(hvx::pipeline_testing::manifest_path));
  EXPECT_THAT(request.headers, ElementsAre("Content-Type: application/json", "X-Hvx-Key: 0123456789abcdefgh"));
  EXPECT_EQ(request.body, "{}");
}

class firmware_on_channel : public firmware {
 protected:
  std::string extra_flags() override { return "FWUpdateChannel = \"beta\"\n"; }
};

TEST_F(firmware_on_channel, a_configured_channel_replaces_the_target_version) {
  // The target version "2.0.0" passed in does not appear in the body; "channel" stands in its
  // place. The serial is still sent.
  EXPECT_EQ(make_firmware_request_body("P", "1", "2.0.0", "S", ""),
            R"({"channel":"beta","meta":)" + machine_meta() + R"(,"product":"P","serial":"S","version":"1"})");
}

TEST_F(firmware, the_online_manifest_gives_the_update_and_is_cached_for_the_next_check) {
  auto main = make_image("main", 30000, 1);
  auto audio = make_image("audio", 9000, 2);
  json manifest = manifest_of({{main, "2.4.1"}, {audio, "1.0.9"}});
  // This link expires at 4000000000 and the one of main at 4102444800, so the update as a whole
  // has to report the earlier time.
  manifest["audio"]["url"] = server_->url("/images/audio") + "?expires=4000000000";
  serve_manifest(manifest);
  FirmwarePipelineOnline pipeline(nullptr, quick());

  outcome first;
  // The last two arguments are clear_cache and skip_cache. Both are false here, so a fresh cache
  // entry would be used if there were one.
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN1", "", first.callback(), false, false);
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(first.had_info);
  EXPECT_NE(first.thread, std::this_thread::get_id()) << "answered on the downloader's worker";
  const auto& info = first.info;
  EXPECT_EQ(info.product, "Loomi 40");
  EXPECT_EQ(info.version, "2.4.1");
  EXPECT_EQ(info.release_notes, "https://notes.example/loomi");
  EXPECT_TRUE(info.critical);
  EXPECT_EQ(info.expires, 4000000000);
  ASSERT_EQ(info.components.size(), 2u);
  EXPECT_EQ(info.components[0].name, "audio");
  EXPECT_EQ(info.components[1].name, "main");
  EXPECT_EQ(info.components[1].version, "2.4.1");
  EXPECT_EQ(info.components[1].path, (updates() / "main.fw").string());
  EXPECT_EQ(info.components[1].hash, main.hash);
  EXPECT_EQ(info.components[1].size, 30000);
  EXPECT_EQ(info.components[1].url, server_->url("/images/main") + "?token=t&expires=4102444800");
  // The pipeline keeps the accepted answer itself, as moving the images needs its headers and
  // content.
  EXPECT_EQ(pipeline.manifest_download().content, first.download.content);

  auto sent = server_->requests(hvx::pipeline_testing::manifest_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The body sent is checked against the function that builds it; its exact text is pinned by the
  // request body test above.
  EXPECT_EQ(sent[0].body, make_firmware_request_body("Loomi 40", "2.0.0", "", "SN1", ""));
  EXPECT_EQ(sent[0].header("X-Hvx-Key"), "0123456789abcdefgh");
  EXPECT_TRUE(logged("Store downloaded firmware manifest to cache for [SN1]"));

  outcome cached;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN1", "", cached.callback(), false, false);
  // There is no wait before this line: done has to have run by the time download_manifest
  // returned.
  ASSERT_EQ(cached.calls, 1) << "a cache hit answers on the calling thread";
  EXPECT_EQ(cached.info.version, "2.4.1");
  EXPECT_EQ(manifest_requests(), 1u) << "no request for a second check within the TTL";
  EXPECT_TRUE(logged("Load firmware manifest from cache for [SN1]"));

  // Another device (serial) is another key.
  outcome other;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN2", "", other.callback(), false, false);
  ASSERT_TRUE(other.wait());
  EXPECT_EQ(manifest_requests(), 2u);

  // skip_cache asks again and stores the answer without clearing the others.
  outcome skipped;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN1", "", skipped.callback(), false, true);
  ASSERT_TRUE(skipped.wait());
  EXPECT_EQ(manifest_requests(), 3u);
  outcome again;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN2", "", again.callback(), false, false);
  // Answered at once and without a new request, so the entry of SN2 outlived the skipped check of
  // SN1.
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(manifest_requests(), 3u);

  // clear_cache empties the cache of every device and asks again.
  outcome cleared;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN1", "", cleared.callback(), true, false);
  ASSERT_TRUE(cleared.wait());
  EXPECT_EQ(manifest_requests(), 4u);
  EXPECT_TRUE(logged("Clear cache firmware manifest [SN1]"));
  outcome after_clear;
  pipeline.download_manifest("", "Loomi 40", "2.0.0", "SN2", "", after_clear.callback(), false, false);
  ASSERT_TRUE(after_clear.wait());
  // SN2 was served from the cache before the clear, so the fifth request shows that its entry is
  // gone.
  EXPECT_EQ(manifest_requests(), 5u) << "the other device's entry went with the clear";
}

TEST_F(firmware, a_refused_answer_calls_done_with_nothing_and_is_not_cached) {
  FirmwarePipelineOnline pipeline(nullptr, quick());
  server_->script(hvx::pipeline_testing::manifest_path, {{500, {}, "overloaded"}});
  outcome failed;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", failed.callback(), false, false);
  ASSERT_TRUE(failed.wait());
  EXPECT_FALSE(failed.had_info);
  EXPECT_TRUE(logged("Request HTTP error, code: 500, response: overloaded"));

  json manifest = {{"name", "Loomi 40"}, {"ver", "3"}};
  auto [text, signature] = sign(manifest);
  // The signature is made over the text without the newline. The one extra byte leaves the JSON
  // valid but has to make the signature fail.
  server_->script(hvx::pipeline_testing::manifest_path, {{200, {{"X-Hvx-Sig", signature}}, text + "\n"}});
  outcome unsigned_text;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", unsigned_text.callback(), false, false);
  ASSERT_TRUE(unsigned_text.wait());
  EXPECT_FALSE(unsigned_text.had_info);

  serve_manifest(manifest);
  outcome good;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", good.callback(), false, false);
  ASSERT_TRUE(good.wait());
  // The same product, version and serial were asked for in both refusals, so a cached refusal
  // would have answered here.
  EXPECT_TRUE(good.had_info) << "nothing of the refusals was cached";

  outcome no_product;
  pipeline.download_manifest("", "", "1", "SN7", "", no_product.callback(), false, false);
  // Without a product done is not called at all, unlike a refused answer, which calls it with
  // null. The log line below shows that the check did get that far.
  EXPECT_EQ(no_product.calls, 0);
  EXPECT_TRUE(logged("No product to ask the firmware manifest for [SN7]"));
}

// A manifest larger than any real one is refused as it arrives, though the service signed it:
// the download stops at the bound and nothing of it is kept or cached. One of the bound's size
// is taken.
TEST_F(firmware, a_manifest_past_its_bound_is_refused_as_it_arrives) {
  FirmwarePipelineOnline pipeline(nullptr, quick());
  // Signs whatever text it is given, so the size is the one thing that can get the manifest
  // refused. The body is served from a file.
  auto serve_text = [&](const std::string& text) {
    const auto file = root() / "served-manifest.json";
    hvx::testing::write_file(file, text);
    hvx::update_testing::response served(
        200, {{"X-Hvx-Sig", hvx::update_testing::signing_keys::instance().signature_value(text)}});
    served.body_file = file.string();
    server_->script(hvx::pipeline_testing::manifest_path, {served});
  };
  // 11.5 MB of keys, which the reader skips as members that are no objects.
  std::string keys = R"({"name": "Loomi 40", "ver": "3")";
  while (keys.size() < 11500000) keys += R"(, "k)" + std::to_string(keys.size()) + R"(": 0)";
  serve_text(keys + "}");
  outcome refused;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", refused.callback(), false, false);
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.had_info);
  EXPECT_TRUE(logged("Download of " + server_->url(hvx::pipeline_testing::manifest_path) +
                     " refused: its answer is larger than 524288 bytes"));
  // The downloader reports 5 here although the server answered 200, and the pipeline treats it
  // like any other code that is not 200.
  EXPECT_TRUE(logged("Request HTTP error, code: 5, response: "));
  EXPECT_EQ(manifest_requests(), 1u) << "a manifest too large is not asked for again";

  std::string at_bound = R"({"name": "Loomi 40", "ver": "3")";
  // Pads with spaces, which JSON allows before the closing brace, to land exactly on the bound: 31
  // characters of text, 524256 spaces and the brace make 524288.
  at_bound += std::string(hvx::updates::max_manifest_size - at_bound.size() - 1, ' ') + "}";
  serve_text(at_bound);
  outcome taken;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", taken.callback(), false, false);
  ASSERT_TRUE(taken.wait());
  EXPECT_TRUE(taken.had_info) << "nothing of the refusal was cached";
  EXPECT_EQ(taken.info.version, "3");
  // The full length has to arrive: a bound off by one would refuse this manifest or cut it short.
  EXPECT_EQ(taken.download.content.size(), hvx::updates::max_manifest_size);
}

TEST_F(firmware, online_images_reach_the_updates_folder_with_their_signed_digests) {
  auto main = make_image("main", 200000, 5);
  auto audio = make_image("audio", 70000, 6);
  auto dsp = make_image("dsp", 1000, 7);
  serve_manifest(manifest_of({{audio, "1"}, {dsp, "1"}, {main, "1"}}));
  FirmwarePipelineOnline pipeline(nullptr, quick());
  outcome got;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", got.callback(), false, false);
  ASSERT_TRUE(got.wait());
  ASSERT_TRUE(got.had_info);

  // Returns when all the images have been fetched and moved, so the files can be looked at right
  // away.
  EXPECT_TRUE(pipeline.download_binary(got.info.components));
  for (const auto& i : {main, audio, dsp}) {
    // The digest is computed afresh from the file in the updates folder, so a file cut short or
    // mixed up on the way would show.
    EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / (i.name + ".fw")), i.hash) << i.name;
  }
  EXPECT_TRUE(logged("Downloading FW from [" + got.info.components[0].url + "]"));
  // An empty list has nothing that can fail and counts as success.
  EXPECT_TRUE(pipeline.download_binary({}));

  // The second of three images is gone from the server: only the first is moved.
  std::filesystem::remove_all(updates());
  server_->script("/images/dsp", {{404}});
  // The components are audio, dsp and main in that order. The fetch stops at the missing dsp, so
  // main is not moved although the server still has it.
  EXPECT_FALSE(pipeline.download_binary(got.info.components));
  EXPECT_TRUE(std::filesystem::exists(updates() / "audio.fw"));
  EXPECT_FALSE(std::filesystem::exists(updates() / "dsp.fw"));
  EXPECT_FALSE(std::filesystem::exists(updates() / "main.fw"));

  // An image whose bytes are not the signed ones is refused by the updater.
  hvx::update_testing::response tampered;
  tampered.body = main.bytes;
  // Flips one bit and keeps the length, so a check of the size alone would let the image through.
  tampered.body[7] ^= 0x20;
  server_->script("/images/main", {tampered});
  // Index 2 is main, the last by name. The updates folder was emptied above, so a main.fw found
  // there could only come from this call.
  EXPECT_FALSE(pipeline.download_binary({got.info.components[2]}));
  EXPECT_FALSE(std::filesystem::exists(updates() / "main.fw"));
  EXPECT_TRUE(logged("File move failure"));
  std::error_code ec;
  // With the error code given, a temporary folder that does not exist yields an empty loop instead
  // of an exception. Any file found means that a failed or finished move did not clean up.
  for (const auto& e : std::filesystem::directory_iterator(hvx::platform::user_temp_folder(), ec)) {
    ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST_F(firmware, the_seed_is_the_last_manifest_download_until_one_is_accepted) {
  // The seed carries no valid signature and is still kept as given: it is stored, not processed.
  memory_download seed{200, "X-Hvx-Sig: none", "{}"};
  auto pipeline = create_firmware_pipeline(&seed);
  EXPECT_NE(dynamic_cast<FirmwarePipelineOnline*>(pipeline.get()), nullptr);
  EXPECT_EQ(pipeline->manifest_download().headers, "X-Hvx-Sig: none");
  // The info pointer may be null when the caller wants just the verdict.
  EXPECT_FALSE(pipeline->process_manifest(memory_download{200, "", "{}"}, nullptr));
  EXPECT_EQ(pipeline->manifest_download().headers, "X-Hvx-Sig: none") << "a refused manifest replaces nothing";
  auto [text, signature] = sign(json{{"name", "x"}});
  FirmwareUpdateInfo info;
  EXPECT_TRUE(pipeline->process_manifest(memory_download{200, "X-Hvx-Sig: " + signature, text}, &info));
  EXPECT_EQ(pipeline->manifest_download().content, text);
  // Text and signature are the ones accepted two lines earlier, so the code 206 is the sole cause
  // of the refusal.
  EXPECT_FALSE(pipeline->process_manifest(memory_download{206, "X-Hvx-Sig: " + signature, text}, &info))
      << "online only 200 is an answer";
}

TEST(firmware_new_info, carries_the_update_and_its_components) {
  // Filled by position, so reordering the struct's fields would break this line. The strings
  // differ from one another, which lets the checks below catch two fields swapped in the message.
  FirmwareUpdateInfo info{"Loomi 40", "Loomi", "https://n", "11-14-2023", "2.4.1", {}, 99, true};
  info.components.push_back({"https://u", "1.0", "/Updates/a.fw", "aGFzaA==", 12, "audio"});
  auto m = to_firmware_new_info(info);
  EXPECT_EQ(m.product(), "Loomi 40");
  EXPECT_EQ(m.version(), "2.4.1");
  EXPECT_EQ(m.release_date(), "11-14-2023");
  EXPECT_EQ(m.release_notes(), "https://n");
  EXPECT_TRUE(m.critical());
  // Nothing in the update sets this flag, so it has to stay at its default.
  EXPECT_FALSE(m.forwarded());
  ASSERT_EQ(m.update_components().update_components_size(), 1);
  const auto& c = m.update_components().update_components(0);
  EXPECT_EQ(c.version(), "1.0");
  EXPECT_EQ(c.path(), "/Updates/a.fw");
  EXPECT_EQ(c.size(), 12u);
  EXPECT_EQ(c.name(), "audio");
  EXPECT_EQ(c.hash(), "aGFzaA==");
  EXPECT_EQ(c.url(), "https://u");
  // The update is critical but its component is not: the flag is not handed down to the
  // components.
  EXPECT_FALSE(c.critical());
}

TEST(manifest_cache_entries, live_for_the_ttl_and_never_under_an_empty_key) {
  auto now = std::chrono::system_clock::now();
  // The cache reads its time through this function, so the test moves the clock by changing now
  // instead of waiting.
  manifest_cache cache(2, [&] { return now; });
  memory_download d{200, "h", "c"};
  cache.put("k", d);
  memory_download out;
  now += std::chrono::minutes(119);
  ASSERT_TRUE(cache.get("k", out));
  EXPECT_EQ(out.headers, "h");
  EXPECT_EQ(out.content, "c");
  // This makes exactly 120 minutes for a TTL of two hours. The entry was alive at 119, so the
  // limit itself already counts as stale.
  now += std::chrono::minutes(1);
  EXPECT_FALSE(cache.get("k", out)) << "two hours later the entry is stale";
  // Back to 60 minutes after the put, an age at which the entry would be fresh. The miss that
  // follows shows that the stale lookup erased it.
  now -= std::chrono::hours(1);
  EXPECT_FALSE(cache.get("k", out)) << "and was erased";
  // Five empty parts join to the empty key, under which nothing may be found afterwards.
  cache.put(manifest_cache::key("", "", "", "", ""), d);
  EXPECT_FALSE(cache.get("", out));
  // The parts are joined in argument order with nothing between them: "2.0", "P", "1.0", "SN" and
  // "rel".
  EXPECT_EQ(manifest_cache::key("2.0", "P", "1.0", "SN", "rel"), "2.0P1.0SNrel");

  // With zero or a negative TTL the entry is missing even though the clock has not moved since the
  // put.
  for (int64_t ttl : {0, -3}) {
    manifest_cache stale(ttl, [&] { return now; });
    stale.put("k", d);
    EXPECT_FALSE(stale.get("k", out)) << ttl;
  }
  // So many hours are about 7.7e21 nanoseconds, while a 64-bit count ends near 9.2e18. An expiry
  // reckoned that way would overflow and could make a new entry look stale.
  manifest_cache years(INT32_MAX, [&] { return now; });
  years.put("k", d);
  EXPECT_TRUE(years.get("k", out));
}

class firmware_with_ttl : public firmware {
 protected:
  std::string extra_flags() override { return "FWUpdateCacheTTL = 0\n"; }
};

TEST_F(firmware_with_ttl, a_ttl_of_zero_makes_every_check_ask_the_service) {
  // Confirms that the configured value reached the shared cache, so that the request counts below
  // really test a TTL of zero.
  EXPECT_EQ(manifest_cache::instance().ttl_hours(), 0);
  serve_manifest({{"name", "Loomi 40"}, {"ver", "1"}});
  FirmwarePipelineOnline pipeline(nullptr, quick());
  for (int i = 1; i <= 2; ++i) {
    outcome o;
    pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", o.callback(), false, false);
    ASSERT_TRUE(o.wait());
    // One request after the first round and two after the second; a cache hit would leave the
    // count at 1.
    EXPECT_EQ(manifest_requests(), static_cast<size_t>(i));
  }
}

class offline_firmware : public firmware {
 protected:
  // Makes the fixture configure the agent without over-the-air updates, so
  // create_firmware_pipeline picks the offline variant.
  bool over_the_air() override { return false; }
  // Runs one check and gives back its update, or an empty one when there was none. The outcome may
  // be a local because done runs before download_manifest returns, which the checks here confirm.
  FirmwareUpdateInfo check(FirmwarePipeline& p, const std::string& product = "Loomi 40") {
    outcome o;
    p.download_manifest("", product, "1", "SN1", "", o.callback(), false, false);
    EXPECT_EQ(o.calls, 1) << "offline answers before the call returns";
    EXPECT_EQ(o.thread, std::this_thread::get_id());
    return o.had_info ? o.info : FirmwareUpdateInfo{};
  }
};

TEST_F(offline_firmware, the_newer_of_the_user_and_default_packages_is_chosen) {
  auto pipeline = create_firmware_pipeline(nullptr);
  ASSERT_NE(dynamic_cast<FirmwarePipelineOffline*>(pipeline.get()), nullptr) << "ota_fw_update is false";
  auto main = make_image("main", 5000, 8);
  const auto admin = hvx::util::paths::administration_folder();

  // The user package is the older one, 1.2.0 against 1.3.0, so taking the default package cannot
  // be a mere preference for the user's file.
  write_package("Loomi 40", manifest_of({{main, "1.2.0"}}, "1.2.0"), {{"main", main.bytes}});
  write_package("Loomi 40.default", manifest_of({{main, "1.3.0"}}, "1.3.0"), {{"main", main.bytes}});
  auto chosen = check(*pipeline);
  EXPECT_EQ(chosen.version, "1.3.0");
  EXPECT_EQ(chosen.release_notes, "") << "offline there are no release notes";
  EXPECT_EQ(chosen.expires, 0);
  ASSERT_EQ(chosen.components.size(), 1u);
  EXPECT_EQ(chosen.components[0].url, (admin / "Loomi 40.default").string());
  // The code is what marks a default package. It is cached with the download, and so the cached
  // check below can still name the right file.
  EXPECT_EQ(pipeline->manifest_download().code, 250);
  EXPECT_TRUE(logged("[FirmwarePipelineOffline] Selecting default manifest [SN1]"));

  // From the cache, a default package still points at the default file.
  auto cached = check(*pipeline);
  EXPECT_EQ(cached.components[0].url, (admin / "Loomi 40.default").string());
  EXPECT_TRUE(logged("[FirmwarePipelineOffline] Loading cached manifest [SN1]"));

  // Without the clear the next check would be answered from the cache with the default package,
  // and the rewritten user package would not be read.
  manifest_cache::instance().clear();
  write_package("Loomi 40", manifest_of({{main, "1.3.0"}}, "1.3.0"), {{"main", main.bytes}});
  chosen = check(*pipeline);
  EXPECT_EQ(chosen.components[0].url, (admin / "Loomi 40").string()) << "equal versions: the user package";
  EXPECT_TRUE(logged("[FirmwarePipelineOffline] Selecting user manifest [SN1]"));

  // The url of the component is the package's path, so this takes the image out of the package
  // instead of asking the server.
  EXPECT_TRUE(pipeline->download_binary(chosen.components));
  EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / "main.fw"), main.hash);

  manifest_cache::instance().clear();
  // Version 9.0.0 would win any comparison, so falling back to 1.3.0 can only come from the
  // product name not matching.
  json other = manifest_of({{main, "9.0.0"}}, "9.0.0");
  other["name"] = "Other";
  write_package("Loomi 40", other, {{"main", main.bytes}});
  chosen = check(*pipeline);
  EXPECT_EQ(chosen.version, "1.3.0") << "a user package of another product is ignored";
}

TEST_F(offline_firmware, without_a_usable_package_done_gets_nothing_and_the_last_download_is_reset) {
  // The seed has code 200 and a header, so the code 0 and empty headers checked below show that
  // the failed check replaced it.
  memory_download seed{200, "X-Hvx-Sig: s", "{}"};
  FirmwarePipelineOffline pipeline(&seed);
  outcome o;
  pipeline.download_manifest("", "Absent", "1", "SN1", "", o.callback(), false, false);
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.had_info);
  EXPECT_EQ(pipeline.manifest_download().code, 0);
  EXPECT_EQ(pipeline.manifest_download().headers, "");

  // A package with a manifest not signed by the deployment's keys is not usable.
  auto main = make_image("main", 100, 9);
  auto [text, signature] = sign(manifest_of({{main, "1"}}));
  // The members are written as given, so the added space can part the manifest from its signature
  // while the JSON stays valid.
  hvx::update_testing::write_package(hvx::util::paths::administration_folder() / "Loomi 40",
                                     {{"manifest.json", text + " "}, {"manifest.sig", signature}, {"main", main.bytes}});
  outcome refused;
  pipeline.download_manifest("", "Loomi 40", "1", "SN1", "", refused.callback(), false, false);
  // Read without a wait, since the offline check has already called done.
  EXPECT_FALSE(refused.had_info);
}

}  // namespace
