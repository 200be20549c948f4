// The pages' language and fonts, styled text, and how the painted controls
// look, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "installer/ui/controls.h"
#include "installer/ui/language.h"

namespace hvx::installer::ui {
namespace {

// LC_ALL, LC_MESSAGES and LANG as given (null: unset) while it lives.
class locale_variables {
 public:
  // Each value pairs by position with the name in kNames. Null removes the variable, while an
  // empty string sets it to empty, a difference the language test uses with its row of two empty
  // strings and "ja".
  locale_variables(const char* lc_all, const char* lc_messages, const char* lang) {
    const char* values[] = {lc_all, lc_messages, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      // The old value is copied before the variable changes, because the pointer from getenv may
      // not outlive a setenv or unsetenv. An empty optional records that the variable was unset,
      // which is not the same as set to "".
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      if (values[i]) {
        ::setenv(kNames[i], values[i], 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  // Restores what the constructor found, removing variables that were unset, so one row's or
  // test's locale doesn't leak into the next.
  ~locale_variables() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  // A copy would put the saved values back a second time. Without copy or move, an optional holder
  // has to build the object in place.
  locale_variables(const locale_variables&) = delete;
  locale_variables& operator=(const locale_variables&) = delete;

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

class installer_controls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without one Qt makes "runtime-<user>" in the temporary folder and leaves it there.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      std::string pattern = (std::filesystem::temp_directory_path() / "installer-controls-XXXXXX").string();
      // mkdtemp writes the chosen name over the X's in pattern, hence the writable buffer. If it
      // fails, runtime_folder() stays empty and the teardown has nothing to undo.
      if (::mkdtemp(pattern.data()) != nullptr) {
        runtime_folder() = pattern;
        ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
      }
    }
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // rather than locals of this function.
    static int argc = 1;
    static char name[] = "installer_controls";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
  }

  static void TearDownTestSuite() {
    // Empty means that no folder was made here, so an XDG_RUNTIME_DIR inherited from the
    // environment is left alone.
    if (runtime_folder().empty()) return;
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(runtime_folder(), ignored);
    // With the variable unset and the path cleared, a repeated run of the suite in the same
    // process makes a new folder.
    runtime_folder().clear();
  }
  static std::filesystem::path& runtime_folder() {
    static std::filesystem::path folder;
    return folder;
  }

  std::filesystem::path translations() const {
    return std::filesystem::path(CADRO_INSTALLER_BUNDLE) / "Contents" / "Resources" / "translations";
  }
};

TEST_F(installer_controls, the_language_list_names_the_first_language_with_a_translation) {
  EXPECT_EQ(parse_language_list("(de-DE, \"en\")"), (QStringList{"de-DE", "en"}));
  EXPECT_EQ(parse_language_list("()"), QStringList{});
  struct row {
    std::vector<std::string> arguments;
    const char* chosen;
  };
  // The first listed language that has a translation wins, and it keeps its region: "(fr, de-AT)"
  // passes over fr and gives "de-AT". No match, no option, or an option without its list gives an
  // empty string.
  for (auto const& r : {row{{"CadroInstaller", "-AppleLanguages", "(fr, de-AT)", "--update"}, "de-AT"},
                        row{{"CadroInstaller", "-AppleLanguages", "(ja)", "--update"}, "ja"},
                        row{{"CadroInstaller", "-AppleLanguages", "(en-GB, de)"}, "en-GB"},
                        row{{"CadroInstaller", "-AppleLanguages", "(fr, it)", "--update"}, ""},
                        row{{"CadroInstaller", "--update"}, ""},
                        row{{"CadroInstaller", "-AppleLanguages"}, ""}}) {
    EXPECT_EQ(first_translated(language_override(r.arguments), translations()).toStdString(), r.chosen)
        << r.arguments.back();
  }
  // A regional identifier is served by its base language's file: de-AT ends at the de file.
  EXPECT_TRUE(translation_file("de-AT", translations()).endsWith("cadro_installer_de.qm"));
}

TEST_F(installer_controls, the_language_of_lc_all_lc_messages_or_lang_chooses_noto_sans_or_the_brand_font) {
  struct row {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool brand;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG, and an empty value counts as unset. So ko_KR
  // over de_DE gives Noto Sans, de_DE over ja_JP gives the brand font, and {"", "", "ja"} falls
  // through to ja.
  for (auto const& r : {row{nullptr, nullptr, "ja_JP.UTF-8", false}, row{nullptr, nullptr, "ko_KR", false},
                        row{nullptr, nullptr, "zh_TW.Big5", false}, row{nullptr, "zh_CN.UTF-8", "en_US.UTF-8", false},
                        row{"ko_KR.UTF-8", "de_DE.UTF-8", "en_US", false}, row{"", "", "ja", false},
                        row{nullptr, nullptr, "en_US.UTF-8", true}, row{nullptr, "de_DE.UTF-8", "ja_JP.UTF-8", true},
                        row{"fr_FR.UTF-8", nullptr, "zh_CN", true}, row{nullptr, nullptr, "C.UTF-8", true},
                        row{nullptr, nullptr, nullptr, true}}) {
    locale_variables variables(r.lc_all, r.lc_messages, r.lang);
    std::string const name = std::string(r.lc_all ? r.lc_all : "-") + " " + (r.lc_messages ? r.lc_messages : "-") +
                             " " + (r.lang ? r.lang : "-");
    EXPECT_EQ(isCurrentLanguageSupportedByBrandFont(), r.brand) << name;
    if (r.brand) {
      EXPECT_EQ(brandRegularFontName(), "Brown Harvenix Pan TT") << name;
      EXPECT_EQ(brandBoldFontName(), "Brown Harvenix Pan TT Bold") << name;
      EXPECT_FALSE(brandRegularFont(15)) << "the brand font is not installed here";
    } else {
      EXPECT_EQ(brandRegularFontName(), "Noto Sans Regular") << name;
      EXPECT_EQ(brandBoldFontName(), "Noto Sans Bold") << name;
      auto const font = brandBoldFont(17);
      // An assertion that stops the test, since the lines below dereference the font.
      ASSERT_TRUE(font) << "fonts-noto-core";
      EXPECT_EQ(font->family(), "Noto Sans");
      EXPECT_TRUE(font->bold());
    }
  }
}

TEST_F(installer_controls, styled_text_colours_links_and_hides_their_underline_only_with_the_font) {
  QString const sentence = "Learn more about our <a href=\"https://example.test/p\">Privacy Policy</a>.";
  std::optional<locale_variables> variables(std::in_place, nullptr, nullptr, "ja_JP.UTF-8");
  auto const with_font = attributedString(sentence, brandRegularFont(11), QColor(111, 118, 120), Qt::AlignHCenter, 16, 0);
  EXPECT_TRUE(with_font.font);
  EXPECT_TRUE(with_font.html.contains("text-decoration:none"));
  EXPECT_TRUE(with_font.html.contains("font-family:'Noto Sans'"));
  // emplace destroys the old object first, restoring the original variables, and then saves and
  // replaces them again, so the end of the test still brings back the originals.
  variables.emplace(nullptr, nullptr, "en_US.UTF-8");
  // The same call as before, but under an English locale brandRegularFont gives no font, so the
  // link keeps its underline while colour, line height and alignment still apply.
  auto const without = attributedString(sentence, brandRegularFont(11), QColor(111, 118, 120), Qt::AlignHCenter, 16, 0);
  EXPECT_FALSE(without.font);
  EXPECT_FALSE(without.html.contains("text-decoration:none"));
  EXPECT_TRUE(without.html.contains("rgba(111,118,120,1)"));
  EXPECT_TRUE(without.html.contains("href=\"https://example.test/p\""));
  EXPECT_TRUE(without.html.contains("line-height:16px"));
  EXPECT_TRUE(without.html.startsWith("<div align=\"center\""));
}

TEST_F(installer_controls, the_ring_keeps_its_progress_within_0_and_1_and_draws_no_arc_at_0) {
  ProgressView ring;
  ring.resize(160, 160);
  for (auto const& [given, kept] : std::vector<std::pair<double, double>>{{-0.5, 0}, {2, 1}, {0.25, 0.25}}) {
    ring.setProgress(given);
    EXPECT_DOUBLE_EQ(ring.progress(), kept);
  }
  ring.outCircleColor = QColor(0, 0, 255);
  ring.progressCircleColor = QColor(255, 0, 0);
  // The arc starts at the top and runs clockwise: at a quarter the right end of the ring is red.
  ring.setProgress(0.3);
  // 0.3 of a turn is 108 degrees, 18 past three o'clock (90) and well short of nine (270), so
  // neither sampled point lies at the arc's end. The samples sit two pixels inside the edges of
  // the 160-pixel widget.
  QImage shown = ring.grab().toImage();
  EXPECT_EQ(shown.pixelColor(80, 2).red(), 255) << "the top";
  EXPECT_EQ(shown.pixelColor(157, 80).red(), 255) << "three o'clock";
  EXPECT_NE(shown.pixelColor(2, 80).red(), 255) << "nine o'clock is not reached";
  ring.setProgress(0);
  shown = ring.grab().toImage();
  EXPECT_NE(shown.pixelColor(80, 2).red(), 255);
  EXPECT_EQ(shown.pixelColor(80, 2).blue(), 255) << "the outer circle alone";
}

TEST_F(installer_controls, a_button_fills_with_its_hover_colour_only_when_it_has_one) {
  CustomDrawButton button;
  button.resize(220, 52);
  button.setText("x");
  button.backgroundColor = QColor(129, 78, 250);
  // Set directly in place of a real pointer over the button; grab() then paints the widget without
  // showing it.
  button.isHighlight = true;
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(129, 78, 250)) << "no hover colour: the fill stays";
  button.backgroundHoverColor = QColor(236, 250, 142);
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(236, 250, 142));
  // The hover colour is still set here, so this shows that the highlight flag alone brings back
  // the normal fill.
  button.isHighlight = false;
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(129, 78, 250));
}

}  // namespace
}  // namespace hvx::installer::ui
