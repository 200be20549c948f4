// The pages' language and fonts, styled text, and how the painted controls
// look, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "installer/ui/controls.h"
#include "installer/ui/language.h"

namespace hvx::installer::ui {
namespace {

class installer_controls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "installer_controls";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
  }
  void TearDown() override { setCurrentLanguage("en"); }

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
  for (auto const& r : {row{{"CadroInstaller", "-AppleLanguages", "(fr, de-AT)", "--update"}, "de-AT"},
                        row{{"CadroInstaller", "-AppleLanguages", "(ja)", "--update"}, "ja"},
                        row{{"CadroInstaller", "-AppleLanguages", "(en-GB, de)"}, "en-GB"},
                        row{{"CadroInstaller", "-AppleLanguages", "(fr, it)", "--update"}, ""},
                        row{{"CadroInstaller", "--update"}, ""},
                        row{{"CadroInstaller", "-AppleLanguages"}, ""}}) {
    EXPECT_EQ(first_translated(language_override(r.arguments), translations()).toStdString(), r.chosen)
        << r.arguments.back();
  }
  EXPECT_TRUE(translation_file("de-AT", translations()).endsWith("cadro_installer_de.qm"));
}

TEST_F(installer_controls, japanese_korean_and_chinese_take_noto_sans_and_other_languages_the_brand_font) {
  for (auto const* language : {"ja", "ko", "zh-Hans", "zh_TW"}) {
    setCurrentLanguage(language);
    EXPECT_FALSE(isCurrentLanguageSupportedByBrandFont()) << language;
    EXPECT_EQ(brandRegularFontName(), "Noto Sans Regular");
    EXPECT_EQ(brandBoldFontName(), "Noto Sans Bold");
    auto const font = brandBoldFont(17);
    ASSERT_TRUE(font) << "fonts-noto-core";
    EXPECT_EQ(font->family(), "Noto Sans");
    EXPECT_TRUE(font->bold());
  }
  for (auto const* language : {"en", "de-DE", "fr"}) {
    setCurrentLanguage(language);
    EXPECT_TRUE(isCurrentLanguageSupportedByBrandFont()) << language;
    EXPECT_EQ(brandRegularFontName(), "Brown Harvenix Pan TT");
    EXPECT_EQ(brandBoldFontName(), "Brown Harvenix Pan TT Bold");
    EXPECT_FALSE(brandRegularFont(15)) << "the brand font is not installed here";
  }
}

TEST_F(installer_controls, styled_text_colours_links_and_hides_their_underline_only_with_the_font) {
  QString const sentence = "Learn more about our <a href=\"https://example.test/p\">Privacy Policy</a>.";
  setCurrentLanguage("ja");
  auto const with_font = attributedString(sentence, brandRegularFont(11), QColor(111, 118, 120), Qt::AlignHCenter, 16, 0);
  EXPECT_TRUE(with_font.font);
  EXPECT_TRUE(with_font.html.contains("text-decoration:none"));
  EXPECT_TRUE(with_font.html.contains("font-family:'Noto Sans'"));
  setCurrentLanguage("en");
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
  button.isHighlight = true;
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(129, 78, 250)) << "no hover colour: the fill stays";
  button.backgroundHoverColor = QColor(236, 250, 142);
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(236, 250, 142));
  button.isHighlight = false;
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(129, 78, 250));
}

}  // namespace
}  // namespace hvx::installer::ui
