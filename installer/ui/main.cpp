// CadroInstaller: puts the suite into the Applications folder from the
// payload in its resources and starts it. "--update" (the updater's start)
// goes straight to the install page; "-AppleLanguages" "(…)" chooses the
// pages' language.
#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <string>
#include <vector>

#include "installer/core/containers.h"
#include "installer/ui/controls.h"
#include "installer/ui/language.h"
#include "installer/ui/layout.h"
#include "installer/ui/main_view_controller.h"
#include "installer/ui/pages.h"

namespace {

using namespace hvx::installer;

// The language of the pages, and its translation installed.
void choose_language(QApplication& application, QTranslator& translator, const std::vector<std::string>& arguments) {
  auto const translations = PathsContainer::instance().resourcePath / "translations";
  QString language = ui::first_translated(ui::language_override(arguments), translations);
  if (language.isEmpty()) language = ui::first_translated(QLocale::system().uiLanguages(), translations);
  if (language.isEmpty()) language = QStringLiteral("en");
  QString const file = ui::translation_file(language, translations);
  if (!file.isEmpty() && translator.load(file)) application.installTranslator(&translator);
}

// The installer's window. Closing it ends the application, except while the
// install script runs: the script must finish whatever the window does, so
// the application goes on without its window until then.
class installer_window : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (ui::installScriptRunning()) {
      ui::windowClosedDuringScript();
      return;
    }
    QCoreApplication::quit();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> const arguments(argv, argv + argc);
  ParametersContainer::instance(arguments);

  QApplication application(argc, argv);
  // The window's close ends the application (installer_window).
  application.setQuitOnLastWindowClosed(false);
  QTranslator translator;
  choose_language(application, translator, arguments);

  installer_window window;
  window.setWindowTitle(QString::fromLatin1(ui::layout::kWindowTitle));
  window.setFixedSize(ui::layout::kPageWidth, ui::layout::kPageHeight);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* content = new ui::MainViewController(&window);
  column->addWidget(content);
  window.show();
  content->viewDidLoad();
  return application.exec();
}
