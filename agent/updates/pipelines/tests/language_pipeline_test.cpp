// Language-pack pipelines against the scripted update service, the
// administrator's packages and the real CadroUpdater.
#include "agent/updates/pipelines/language_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "agent/updates/pipelines/tests/pipeline_test_support.h"

namespace {

using namespace hvx::pipeline;
using hvx::protocol::devices::LanguagePack;
using hvx::protocol::devices::LanguagePackList;
using nlohmann::json;

// Checks the code table, then drives the language pipelines from a manifest request to a pack
// landing in the updates folder. The order is fixed: download_manifest delivers a list through its
// callback, and an entry of that list is what download_binary takes. Online callbacks may run on
// another thread, so their results go into received objects that a test waits on before reading.
// The languages fixture serves signed manifests from a scripted server, while offline_languages
// switches over_the_air() off, so that the same factory and calls work from packages in the
// administration folder.
TEST(language_codes, the_table_of_codes_and_values) {
  const std::vector<std::pair<std::string, int>> expected = {
      {"en", 1}, {"fr", 2}, {"es", 3}, {"de", 4},     {"zh", 5}, {"ru", 6},
      {"it", 7}, {"ja", 8}, {"da", 9}, {"en-uk", 10}, {"pt", 11}};
  // Must stop the test on a mismatch: the loop indexes the table up to expected.size(), so a
  // shorter table would be read past its end.
  ASSERT_EQ(language_codes().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(language_codes()[i].first, expected[i].first);
    EXPECT_EQ(static_cast<int>(language_codes()[i].second), expected[i].second);
    EXPECT_EQ(static_cast<int>(language_type_from_code(expected[i].first)), expected[i].second);
    EXPECT_EQ(language_code_from_type(expected[i].second), expected[i].first);
  }
  // Codes match exactly: "DA" shows that case counts, "da " that blanks are not trimmed, and
  // "en-gb" that it is no alias of "en-uk". The answer for an unknown code is 0, a value no entry
  // of the table uses.
  for (const char* unknown : {"nl", "en-gb", "DA", "", "da "}) EXPECT_EQ(language_type_from_code(unknown), 0) << unknown;
  // 0 and 12 lie just outside the range 1 to 11 on either side; both give an empty code.
  EXPECT_EQ(language_code_from_type(0), "");
  EXPECT_EQ(language_code_from_type(12), "");
}

// What a callback received, once it has run.
template <class Value>
struct received {
  // Guards the fields below while a callback may still run. Tests read them without the lock, but
  // only once wait() has returned or the callback is known to have run.
  std::mutex mutex;
  std::condition_variable changed;
  // A count and not a flag, so that a test can tell a callback that never ran (0) from one that
  // ran exactly once.
  int calls = 0;
  bool ok = false;
  Value value;
  // Starts at -1 because 0 is a real answer: refused manifests and packaged ones both report 0.
  int64_t expiry = -1;

  // Returns at once if the callback came first, since the predicate looks at calls and not at the
  // notification. After 30 seconds without a callback it returns false, and the tests assert on
  // that before they touch the other fields.
  bool wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls > 0; });
  }
  // Notifies with the lock still held, so a waiter cannot return and let the object go out of
  // scope while notify_all is using the condition variable.
  void set(bool o, const Value& v, int64_t e = -1) {
    std::lock_guard lock(mutex);
    ++calls;
    ok = o;
    value = v;
    expiry = e;
    changed.notify_all();
  }
};

class languages : public hvx::pipeline_testing::pipeline_test {
 protected:
  // Three packs, of which nl has no code in the table. The json object sorts its keys, so the
  // order is da, en-uk, nl whatever the order here; that is why the tests find da at index 0 and
  // en-uk at index 1. Only da is given an expiry.
  json manifest_with(const image& da, const image& nl, const image& uk) {
    return {{"name", "Vortel 70"},
            {"ver", "4.0"},
            {"languagePacks", {{"da", entry(da, "2", 4000000000)}, {"nl", entry(nl, "2")}, {"en-uk", entry(uk, "3")}}}};
  }
  // The callback holds a reference, so the received object has to outlive the pipeline's use of
  // it.
  LanguagePipeline::manifest_callback keep(received<LanguagePackList>& r) {
    return [&r](bool ok, const LanguagePackList& list, int64_t expiry) { r.set(ok, list, expiry); };
  }
  // A pack callback carries no expiry, so that field stays at -1.
  LanguagePipeline::pack_callback keep(received<LanguagePack>& r) {
    return [&r](bool ok, const LanguagePack& pack) { r.set(ok, pack); };
  }
};

TEST_F(languages, the_service_lists_the_packs_of_known_codes_and_a_pack_reaches_updates) {
  auto da = make_image("da", 12000, 1);
  auto nl = make_image("nl", 100, 2);
  auto uk = make_image("uk", 900, 3);
  serve_manifest(manifest_with(da, nl, uk));
  auto pipeline = create_language_pipeline();
  // The fixture's own over_the_air() setting leads the factory to the online class.
  ASSERT_NE(dynamic_cast<LanguagePipelineOnline*>(pipeline.get()), nullptr);

  received<LanguagePackList> listed;
  ASSERT_TRUE(pipeline->download_manifest("Vortel 70", "3.1", "HS1", keep(listed)));
  ASSERT_TRUE(listed.wait());
  ASSERT_TRUE(listed.ok);
  // The expiry given to da alone becomes the expiry of the whole list.
  EXPECT_EQ(listed.expiry, 4000000000);
  ASSERT_EQ(listed.value.language_pack_list_size(), 2) << "nl is no code of the table";
  // Refers to the da entry, code 9, inside listed.value, so listed must stay alive until the
  // download below is done.
  const auto& dutch = listed.value.language_pack_list(0);
  EXPECT_EQ(static_cast<int>(dutch.language()), 9);
  EXPECT_EQ(dutch.version(), "2");
  EXPECT_EQ(dutch.url(), server_->url("/images/da") + "?token=t&expires=4000000000");
  // The destination is already filled in when the list arrives, before a byte of the pack has been
  // fetched.
  EXPECT_EQ(dutch.file(), (updates() / "da.fw").string());
  EXPECT_EQ(dutch.hash(), da.hash);
  EXPECT_FALSE(dutch.installed());
  EXPECT_FALSE(dutch.selected());
  EXPECT_EQ(static_cast<int>(listed.value.language_pack_list(1).language()), 10);

  auto sent = server_->requests(hvx::pipeline_testing::manifest_path);
  ASSERT_EQ(sent.size(), 1u);
  // A language request leaves the third and the last argument of the body empty.
  EXPECT_EQ(sent[0].body, make_firmware_request_body("Vortel 70", "3.1", "", "HS1", ""));

  received<LanguagePack> fetched;
  pipeline->download_binary(dutch, keep(fetched));
  ASSERT_TRUE(fetched.wait());
  EXPECT_TRUE(fetched.ok);
  EXPECT_EQ(fetched.value.url(), dutch.url());
  // Hashes the file that landed, so this covers the download and the move into updates, not just
  // the flag in the callback.
  EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / "da.fw"), da.hash);
}

TEST_F(languages, a_refused_manifest_calls_back_empty_and_keeps_the_previous_one) {
  auto da = make_image("da", 500, 4);
  auto nl = make_image("nl", 100, 5);
  auto uk = make_image("uk", 100, 6);
  json manifest = manifest_with(da, nl, uk);
  serve_manifest(manifest);
  LanguagePipelineOnline pipeline(quick());
  received<LanguagePackList> first;
  pipeline.download_manifest("Vortel 70", "3.1", "HS1", keep(first));
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(first.ok);

  auto [text, signature] = sign(manifest);
  // The signature was made for text, but the body sent is one blank longer, so the two no longer
  // belong together.
  server_->script(hvx::pipeline_testing::manifest_path, {{200, {{"X-Hvx-Sig", signature}}, text + " "}});
  received<LanguagePackList> refused;
  pipeline.download_manifest("Vortel 70", "3.1", "HS1", keep(refused));
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value.language_pack_list_size(), 0);
  // 0 and not the initial -1: the callback did run and reported an empty result.
  EXPECT_EQ(refused.expiry, 0);

  server_->script(hvx::pipeline_testing::manifest_path, {{404, {}, "none"}});
  received<LanguagePackList> missing;
  pipeline.download_manifest("Vortel 70", "3.1", "HS1", keep(missing));
  ASSERT_TRUE(missing.wait());
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(logged("Request HTTP error, code: 404, response: none"));

  // The pack is still moved against the manifest accepted first.
  received<LanguagePack> fetched;
  pipeline.download_binary(first.value.language_pack_list(0), keep(fetched));
  ASSERT_TRUE(fetched.wait());
  EXPECT_TRUE(fetched.ok);

  // The manifest still knows the pack, but its image is now answered with 404, so this failure
  // comes from the download alone.
  server_->script("/images/da", {{404}});
  received<LanguagePack> gone;
  pipeline.download_binary(first.value.language_pack_list(0), keep(gone));
  ASSERT_TRUE(gone.wait());
  EXPECT_FALSE(gone.ok);
}

TEST_F(languages, cancel_ends_a_pending_pack_download_with_false) {
  auto da = make_image("da", 500, 7);
  serve_manifest({{"name", "Vortel 70"}, {"languagePacks", {{"da", entry(da, "1")}}}});
  LanguagePipelineOnline pipeline(quick());
  received<LanguagePackList> listed;
  pipeline.download_manifest("Vortel 70", "1", "HS1", keep(listed));
  ASSERT_TRUE(listed.wait());
  hvx::update_testing::response stalled;
  stalled.delay = 30;
  server_->script("/images/da", {stalled});
  received<LanguagePack> fetched;
  pipeline.download_binary(listed.value.language_pack_list(0), keep(fetched));
  // Waits until the server has seen the request, so that cancel meets a download in progress and
  // not one that has yet to start.
  ASSERT_TRUE(hvx::testing::eventually([&] { return server_->requests("/images/da").size() == 1; }));
  pipeline.cancel();
  EXPECT_EQ(fetched.calls, 1) << "cancel waits for the job to end";
  EXPECT_FALSE(fetched.ok);
}

class offline_languages : public languages {
 protected:
  // The only difference from the online fixture; manifests, images and callbacks are shared with
  // it.
  bool over_the_air() override { return false; }
};

TEST_F(offline_languages, packages_are_chosen_by_version_and_packs_come_out_of_them) {
  auto pipeline = create_language_pipeline();
  ASSERT_NE(dynamic_cast<LanguagePipelineOffline*>(pipeline.get()), nullptr);
  received<LanguagePackList> none;
  // Without a package the call returns false and the callback does not run, so a caller must look
  // at the return value and not wait for an answer.
  EXPECT_FALSE(pipeline->download_manifest("Vortel 70", "1", "HS1", keep(none)));
  EXPECT_EQ(none.calls, 0);

  auto da = make_image("da", 3000, 8);
  auto nl = make_image("nl", 100, 9);
  auto uk = make_image("uk", 100, 10);
  json older = manifest_with(da, nl, uk);
  older["ver"] = "4.0";
  json newer = older;
  newer["ver"] = "4.1";
  // The user package has 4.0 and the .default package 4.1, so the higher version wins and the list
  // points to .default. Both hold only the da image, although their manifest also names en-uk.
  write_package("Vortel 70", older, {{"da", da.bytes}});
  write_package("Vortel 70.default", newer, {{"da", da.bytes}});
  const auto admin = hvx::util::paths::administration_folder();

  received<LanguagePackList> listed;
  ASSERT_TRUE(pipeline->download_manifest("Vortel 70", "1", "HS1", keep(listed)));
  ASSERT_EQ(listed.calls, 1) << "on the calling thread";
  EXPECT_TRUE(listed.ok);
  // Reported as 0 even though the da entry carries 4000000000: an expiry plays no part for a
  // packaged manifest.
  EXPECT_EQ(listed.expiry, 0);
  ASSERT_EQ(listed.value.language_pack_list_size(), 2);
  // For a packaged pack the url is the path of the package chosen, not a web address.
  EXPECT_EQ(listed.value.language_pack_list(0).url(), (admin / "Vortel 70.default").string());

  // Raises the user package from 4.0 to 4.1, which makes the versions equal.
  write_package("Vortel 70", newer, {{"da", da.bytes}});
  received<LanguagePackList> equal;
  ASSERT_TRUE(pipeline->download_manifest("Vortel 70", "1", "HS1", keep(equal)));
  const auto& dutch = equal.value.language_pack_list(0);
  EXPECT_EQ(dutch.url(), (admin / "Vortel 70").string()) << "equal versions: the user package, without .default";
  EXPECT_EQ(dutch.file(), (updates() / "da.fw").string());

  received<LanguagePack> fetched;
  pipeline->download_binary(dutch, keep(fetched));
  ASSERT_EQ(fetched.calls, 1);
  EXPECT_TRUE(fetched.ok);
  EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / "da.fw"), da.hash);

  received<LanguagePack> english;
  // Index 1 is en-uk. It is listed because the manifest names it; that its image is absent shows
  // only when the pack is fetched.
  pipeline->download_binary(equal.value.language_pack_list(1), keep(english));
  EXPECT_FALSE(english.ok) << "the package holds no en-uk member";
  EXPECT_TRUE(logged("Missing component [en-uk]"));

  // The file is still called Vortel 70 but its manifest says Vortel 80, so the name inside
  // decides. The .default package has to go as well, or it would be chosen instead.
  json other = newer;
  other["name"] = "Vortel 80";
  write_package("Vortel 70", other, {});
  std::filesystem::remove(admin / "Vortel 70.default");
  received<LanguagePackList> foreign;
  EXPECT_FALSE(pipeline->download_manifest("Vortel 70", "1", "HS1", keep(foreign)));
}

}  // namespace
