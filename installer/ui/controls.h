// The installer's look: its palette, the brand fonts by language, styled
// text from HTML, and the controls it paints itself (page background,
// buttons, the progress ring, text with links).
#pragma once

#include <QColor>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace hvx::installer::ui {

// NSColorAddition's palette.
QColor colorWithRed(int red, int green, int blue);
QColor kohleColor();
QColor viewBackgroundColor();
QColor acierColor();
QColor acierPlusColor();
QColor eletriccoColor();
QColor eletriccoHoverColor();
QColor buttonBackgroundColor();
QColor customColor();
QColor textColor();
QColor privacyPolicyColor();
QColor uninstallColor();
QColor whiteWithAlpha(double alpha);

// The language of the user's locale ("ja" for ja_JP.UTF-8): that of the first
// of LC_ALL, LC_MESSAGES and LANG that is set; empty when none is.
QString userLocaleLanguage();

// False when the user's locale is Japanese, Korean or Chinese, which the
// brand font does not cover, whatever language the pages show.
bool isCurrentLanguageSupportedByBrandFont();
QString brandRegularFontName();
QString brandBoldFontName();
// The family behind a font name ("Noto Sans" for "Noto Sans Bold").
QString fontFamilyOf(const QString& name);
// The font of that name and size; none when it is not installed.
std::optional<QFont> brandRegularFont(double size);
std::optional<QFont> brandBoldFont(double size);

// HTML text (a br breaks a line, an a with href makes a link) with the colour,
// centred alignment, line height limit (0: none) and line spacing over the
// whole of it; links are not underlined. Without a font, the widget's own
// font stays and links keep their look.
struct styled_text {
  QString html;
  std::optional<QFont> font;
};
styled_text attributedString(const QString& text, const std::optional<QFont>& font, const QColor& color,
                             Qt::Alignment alignment, double lineHeight, double lineSpacing);

// Puts styled text on a label (and its font, when there is one).
void applyStyledText(QLabel& label, const styled_text& text);

// The page's background: filled with its colour when it has one.
class BaseView : public QWidget {
 public:
  explicit BaseView(QWidget* parent = nullptr) : QWidget(parent) {}
  std::optional<QColor> backgroundColor;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CustomDrawButtonDelegate {
 public:
  virtual ~CustomDrawButtonDelegate() = default;
  virtual QPainterPath drawInRect(const QRectF& rect) = 0;
};

// A push button with its own fill, hover fill and optional custom path.
class CustomDrawButton : public QPushButton {
 public:
  explicit CustomDrawButton(QWidget* parent = nullptr);

  bool isHighlight = false;
  std::optional<QColor> backgroundColor;
  std::optional<QColor> backgroundHoverColor;
  std::optional<QColor> foregroundColor;
  std::unique_ptr<CustomDrawButtonDelegate> customDrawer;
  bool useHand = false;
  // Rounded ends (corner radius half the height), no highlight while pressed.
  bool rounded = false;
  // The title as styled text.
  void setStyledTitle(const styled_text& title);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_html_;
};

// A ring that fills clockwise from the top, with an image in its middle.
class ProgressView : public QWidget {
 public:
  explicit ProgressView(QWidget* parent = nullptr) : QWidget(parent) {}

  double progress() const { return progress_; }
  // Clamped to 0..1.
  void setProgress(double value);

  std::optional<QColor> outCircleColor;
  std::optional<QColor> progressCircleColor;
  QPixmap innerImage;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double progress_ = 0.0;
};

// Text whose links show the pointing hand and open in the user's browser.
class HyperlinkTextField : public QLabel {
 public:
  explicit HyperlinkTextField(QWidget* parent = nullptr);
};

// The pages' images ("Welcome", "UpToDate", "Failed", "Installing"), 133 points square.
QPixmap pageImage(const QString& name);

}  // namespace hvx::installer::ui
