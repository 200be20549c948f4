// The language of the installer's pages; see language.h.
#include "installer/ui/language.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace hvx::installer::ui {

namespace {

constexpr char kLanguagesArgument[] = "-AppleLanguages";
constexpr char kSourceLanguage[] = "en";

// "de-DE" and "de_DE" both give "de"; lower case lets "EN" match the source language.
QString base_of(const QString& language) { return language.section(QRegularExpression("[-_]"), 0, 0).toLower(); }

}  // namespace

QStringList parse_language_list(const QString& list) {
  QString text = list.trimmed();
  if (text.startsWith('(')) text.remove(0, 1);
  if (text.endsWith(')')) text.chop(1);
  QStringList languages;
  for (QString item : text.split(',', Qt::SkipEmptyParts)) {
    item = item.trimmed();
    item.remove('"');
    item.remove('\'');
    // Trims again, since blanks inside the quotes only come to the edge once the quotes are gone.
    item = item.trimmed();
    if (!item.isEmpty()) languages << item;
  }
  return languages;
}

QStringList language_override(const std::vector<std::string>& arguments) {
  // Stops one short of the end, so the argument in last place, with no list after it, is no
  // override. The first occurrence decides, even if its list is empty.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == kLanguagesArgument) return parse_language_list(QString::fromStdString(arguments[i + 1]));
  }
  return {};
}

QString translation_file(const QString& language, const std::filesystem::path& translations) {
  QString const folder = QString::fromStdString(translations.string());
  QString name = language;
  name.replace('-', '_');
  // "de-AT" tries "de_AT" first, then "de".
  for (QString const& candidate : {name, base_of(language)}) {
    QString const file = folder + "/cadro_installer_" + candidate + ".qm";
    if (QFileInfo(file).isFile()) return file;
  }
  return {};
}

QString first_translated(const QStringList& languages, const std::filesystem::path& translations) {
  for (QString const& language : languages) {
    // English counts as translated without a file, so "(en, de)" gives "en" even where only German
    // has one. The caller must therefore expect translation_file to return nothing for the
    // language chosen here.
    if (base_of(language) == kSourceLanguage || !translation_file(language, translations).isEmpty()) return language;
  }
  return {};
}

}  // namespace hvx::installer::ui
