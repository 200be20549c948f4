// The language of the installer's pages: the first of the languages given
// with "-AppleLanguages" "(…)" that has a translation, else the system's.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace hvx::installer::ui {

// The languages of a "(de-DE, en)" list, without quotes and blanks.
QStringList parse_language_list(const QString& list);

// The list after "-AppleLanguages" among the arguments; empty when none.
QStringList language_override(const std::vector<std::string>& arguments);

// The first language of the list that has a translation in the folder
// ("cadro_installer_<language>.qm", also without its region), English
// standing for itself; empty when none has.
QString first_translated(const QStringList& languages, const std::filesystem::path& translations);

// "<folder>/cadro_installer_<language>.qm" for a language or its base; empty when none.
QString translation_file(const QString& language, const std::filesystem::path& translations);

}  // namespace hvx::installer::ui
