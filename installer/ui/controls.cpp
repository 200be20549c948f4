// The installer's look; see controls.h.
#include "installer/ui/controls.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace hvx::installer::ui {

namespace {

// Side in pixels of the pixmaps pageImage makes and of the square ProgressView draws them in. The
// coordinates in pageImage are written for this size and do not follow a change of it.
constexpr int kImageSide = 133;

// The alpha is written as a fraction from 0 to 1, while the other three channels are whole numbers
// from 0 to 255.
QString css_color(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF());
}

// Looks the family up first, because QFont accepts an unknown name and Qt then quietly substitutes
// another family. With nullopt the callers can keep the widget's own font instead. Sizes round to
// the nearest pixel, 13.5 to 14, and never go below 1, since setPixelSize refuses zero and less.
std::optional<QFont> font_named(const QString& name, bool bold, double size) {
  QString const family = fontFamilyOf(name);
  if (!QFontDatabase().families().contains(family)) return std::nullopt;
  QFont font(family);
  font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
  font.setBold(bold);
  return font;
}

}  // namespace

QColor colorWithRed(int red, int green, int blue) { return QColor(red, green, blue); }
QColor kohleColor() { return colorWithRed(47, 49, 51); }
QColor viewBackgroundColor() { return colorWithRed(47, 49, 50); }
QColor acierColor() { return colorWithRed(195, 198, 200); }
QColor acierPlusColor() { return colorWithRed(138, 139, 140); }
QColor eletriccoColor() { return colorWithRed(220, 253, 0); }
QColor eletriccoHoverColor() { return colorWithRed(236, 250, 142); }
QColor buttonBackgroundColor() { return colorWithRed(187, 190, 193); }
QColor customColor() { return colorWithRed(129, 78, 250); }
QColor textColor() { return colorWithRed(111, 118, 120); }
QColor privacyPolicyColor() { return colorWithRed(195, 198, 200); }
QColor uninstallColor() { return colorWithRed(255, 41, 71); }
QColor whiteWithAlpha(double alpha) {
  QColor white(Qt::white);
  white.setAlphaF(alpha);
  return white;
}

QString userLocaleLanguage() {
  // The C library's order: LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset, so the next one is asked.
    if (value == nullptr || *value == '\0') continue;
    // Cuts at the first separator of whichever kind: "ja_JP.UTF-8" gives "ja", and plain "C" gives
    // "c".
    return QString::fromLocal8Bit(value).section(QRegularExpression("[-_.@]"), 0, 0).toLower();
  }
  return {};
}

bool isCurrentLanguageSupportedByBrandFont() {
  QString const code = userLocaleLanguage();
  // An empty code, when no locale is set, counts as supported and gets the brand font.
  return code != "ja" && code != "ko" && code != "zh";
}

QString brandRegularFontName() {
  return isCurrentLanguageSupportedByBrandFont() ? QStringLiteral("Brown Harvenix Pan TT")
                                                 : QStringLiteral("Noto Sans Regular");
}

QString brandBoldFontName() {
  return isCurrentLanguageSupportedByBrandFont() ? QStringLiteral("Brown Harvenix Pan TT Bold")
                                                 : QStringLiteral("Noto Sans Bold");
}

QString fontFamilyOf(const QString& name) {
  QString family = name;
  for (const char* style : {" Regular", " Bold"}) {
    // A name without either suffix comes back unchanged. The weight lost here is given back by the
    // bold flag of font_named.
    if (family.endsWith(QLatin1String(style))) family.chop(static_cast<int>(std::strlen(style)));
  }
  return family;
}

std::optional<QFont> brandRegularFont(double size) { return font_named(brandRegularFontName(), false, size); }
std::optional<QFont> brandBoldFont(double size) { return font_named(brandBoldFontName(), true, size); }

// Wraps the text in one div that carries the whole style. The text is taken as HTML and goes in
// unescaped, so a literal "<" or "&" must arrive as an entity. The font is named in the style and
// also returned, so that the widget itself can be given it.
styled_text attributedString(const QString& text, const std::optional<QFont>& font, const QColor& color,
                             Qt::Alignment alignment, double lineHeight, double lineSpacing) {
  // The colour is the whole text's, links included; with the font, the
  // underline colour is transparent too, so links read as the text around them.
  QString body = text;
  // The whitespace after "<a" must match, so that tags such as "abbr" stay untouched. The new
  // style attribute lands in front of the link's own attributes, which are kept.
  body.replace(QRegularExpression("<a\\s"), QStringLiteral("<a style=\"color:%1;%2\" ")
                                                 .arg(css_color(color), font ? " text-decoration:none" : ""));
  QString const align = alignment & Qt::AlignHCenter ? "center" : alignment & Qt::AlignRight ? "right" : "left";
  QString style = QStringLiteral("color:%1;").arg(css_color(color));
  if (lineHeight > 0) style += QStringLiteral(" line-height:%1px;").arg(lineHeight);
  if (font) {
    style += QStringLiteral(" font-family:'%1'; font-size:%2px; font-weight:%3;")
                 .arg(font->family())
                 .arg(font->pixelSize())
                 .arg(font->bold() ? 700 : 400);
  }
  if (lineSpacing != 0) style += QStringLiteral(" margin-bottom:%1px;").arg(lineSpacing);
  // All three strings are filled in by one call, in a single pass. With chained calls, a "%1"
  // inside the text would be taken for a place to fill.
  return {QStringLiteral("<div align=\"%1\" style=\"%2\">%3</div>").arg(align, style, body), font};
}

// Text without a font leaves the label's font alone, including one that an earlier call has set.
void applyStyledText(QLabel& label, const styled_text& text) {
  label.setTextFormat(Qt::RichText);
  if (text.font) label.setFont(*text.font);
  label.setText(text.html);
}

void BaseView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The colour is a plain field, so changing it schedules no repaint; a view already on screen
  // needs update() as well.
  if (!backgroundColor) return;
  QPainter painter(this);
  painter.fillRect(event->rect(), *backgroundColor);
}

CustomDrawButton::CustomDrawButton(QWidget* parent) : QPushButton(parent) {
  // The tracking area: enter, exit and move are reported over the bounds.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFlat(true);
}

// Keeps the title twice: the HTML for paintEvent, the plain text for the button. Once a styled
// title is set, setText alone no longer changes what is painted.
void CustomDrawButton::setStyledTitle(const styled_text& title) {
  title_html_ = title.html;
  if (title.font) setFont(*title.font);
  // The plain text stays for accessibility and tests.
  QTextDocument plain;
  plain.setHtml(title.html);
  setText(plain.toPlainText());
  update();
}

void CustomDrawButton::enterEvent(QEvent* event) {
  isHighlight = true;
  if (useHand) setCursor(Qt::PointingHandCursor);
  update();
  QPushButton::enterEvent(event);
}

void CustomDrawButton::leaveEvent(QEvent* event) {
  isHighlight = false;
  unsetCursor();
  update();
  QPushButton::leaveEvent(event);
}

// Replaces QPushButton's painting entirely, so the style's pressed, focused and disabled looks do
// not appear. The order matters: fill, then custom path, then title, each over the last.
void CustomDrawButton::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Without a hover colour the normal fill stays while the pointer is over the button; with
  // neither colour nothing is filled.
  std::optional<QColor> fill = isHighlight && backgroundHoverColor ? backgroundHoverColor : backgroundColor;
  QRectF const bounds = rect();
  if (fill) {
    if (rounded) {
      QPainterPath shape;
      // Shaped from the whole button, not from the exposed part, or a partial repaint would round
      // the wrong corners. A button 52 high gets a radius of 26, which makes each end a half
      // circle.
      shape.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
      painter.fillPath(shape, *fill);
    } else {
      painter.fillRect(event->rect(), *fill);
    }
  }
  if (customDrawer && foregroundColor) {
    QPainterPath const path = customDrawer->drawInRect(QRectF(event->rect()));
    painter.strokePath(path, QPen(*foregroundColor));
    if (fill) painter.fillPath(path, *fill);
  }
  // The title on top.
  QTextDocument title;
  title.setDefaultFont(font());
  // A plain title is escaped, so that a "<" in it shows as itself instead of starting a tag.
  title.setHtml(title_html_.isEmpty() ? text().toHtmlEscaped() : title_html_);
  // The width must be set before the height is asked for, because wrapping decides the height;
  // centred text needs it too. A title 20 high in a button 52 high then moves down by 16.
  title.setTextWidth(bounds.width());
  painter.translate(0, (bounds.height() - title.size().height()) / 2);
  title.drawContents(&painter);
}

void ProgressView::setProgress(double value) {
  progress_ = std::clamp(value, 0.0, 1.0);
  update();
}

void ProgressView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF const bounds = rect();
  // A pen 4 wide paints 2 to each side of its line, so the inset of 2 keeps the ring inside the
  // widget.
  QRectF const circle = bounds.adjusted(2, 2, -2, -2);
  if (outCircleColor) {
    painter.setPen(QPen(*outCircleColor, 4));
    painter.drawEllipse(circle);
  }
  if (progressCircleColor && progress_ != 0.0) {
    // The radius comes from the width alone, so the arc lies on the outer circle only in a square
    // widget: at 160 by 160 both are 156 across.
    double const radius = (bounds.width() - 4) / 2;
    QRectF const arc(bounds.center().x() - radius, bounds.center().y() - radius, 2 * radius, 2 * radius);
    // Flat caps end the arc exactly at its angle; other caps would reach past it and show too much
    // progress.
    painter.setPen(QPen(*progressCircleColor, 4, Qt::SolidLine, Qt::FlatCap));
    // From the top, clockwise (negative spans run clockwise in Qt).
    painter.drawArc(arc, 90 * 16, static_cast<int>(-360.0 * progress_ * 16));
  }
  if (!innerImage.isNull()) {
    double const origin = (bounds.width() - kImageSide) / 2;
    // The whole source image is scaled into the square, whatever its own size.
    painter.drawPixmap(QRectF(origin, origin, kImageSide, kImageSide), innerImage, QRectF(innerImage.rect()));
  }
  painter.restore();
}

HyperlinkTextField::HyperlinkTextField(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  // Links show the pointing hand; a click outside every link does nothing.
  setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // Keeps QLabel from opening links itself, so that each click reaches the handler below.
  setOpenExternalLinks(false);
  connect(this, &QLabel::linkActivated, this, [](const QString& link) {
    QUrl const url(link);
    // A link without a scheme, such as "terms.html", is ignored.
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
  });
}

// Draws white strokes on a clear ground. A name other than the three tested gets the ring, which
// runs anticlockwise from 40 to 320 degrees and leaves a gap of 80 on the right.
QPixmap pageImage(const QString& name) {
  QPixmap image(kImageSide, kImageSide);
  // A new QPixmap's content is undefined until it is filled.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  if (name == "UpToDate") {
    painter.drawPolyline(QPolygonF({QPointF(38, 68), QPointF(58, 88), QPointF(96, 46)}));
  } else if (name == "Failed") {
    painter.drawLine(QPointF(66.5, 36), QPointF(66.5, 78));
    painter.drawPoint(QPointF(66.5, 98));
  } else if (name == "Installing") {
    painter.drawLine(QPointF(66.5, 36), QPointF(66.5, 92));
    painter.drawPolyline(QPolygonF({QPointF(44, 72), QPointF(66.5, 94), QPointF(89, 72)}));
  } else {
    // Welcome: the suite's mark, an open ring.
    painter.drawArc(QRectF(34, 34, 65, 65), 40 * 16, 280 * 16);
  }
  return image;
}

}  // namespace hvx::installer::ui
