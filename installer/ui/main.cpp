// CadroInstaller: puts the suite into the Applications folder from the
// payload in its resources and starts it. "--update" (the updater's start)
// goes straight to the install page; "-AppleLanguages" "(…)" chooses the
// pages' language. Where no display can be reached, an update still
// installs, without a window; a user's start says so and ends.
#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/core/containers.h"
#include "installer/core/logging.h"
#include "installer/ui/controls.h"
#include "installer/ui/language.h"
#include "installer/ui/layout.h"
#include "installer/ui/main_view_controller.h"
#include "installer/ui/pages.h"
#include "platform/session/x_display.h"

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
    KLOG_INFO_("MainViewController window closed -> closeApplication\n");
    QCoreApplication::quit();
  }
};

constexpr char kPlatformVariable[] = "QT_QPA_PLATFORM";
constexpr char kOffscreen[] = "offscreen";

// Qt's platform as asked (QT_QPA_PLATFORM, else the build's default) with
// the offscreen platform after it: where no display can be reached Qt would
// otherwise abort its start. True when the offscreen platform was asked for
// itself; the variable as it was comes back with restore_platform_variable.
bool offer_offscreen_platform(QByteArray& asked) {
  asked = qgetenv(kPlatformVariable);
  for (auto const& entry : asked.split(';')) {
    if (entry.split(':').front().trimmed() == kOffscreen) return true;
  }
  QByteArray const first = asked.isEmpty() ? QByteArray(QT_QPA_DEFAULT_PLATFORM_NAME) : asked;
  qputenv(kPlatformVariable, first + ";" + kOffscreen);
  return false;
}

// The programs the installer starts get the variable as the installer did.
void restore_platform_variable(const QByteArray& asked) {
  if (asked.isEmpty()) {
    qunsetenv(kPlatformVariable);
  } else {
    qputenv(kPlatformVariable, asked);
  }
}

std::string display_named() {
  const char* display = std::getenv("DISPLAY");
  return display && *display ? std::string("DISPLAY ") + display : std::string("no DISPLAY");
}

// Why Qt found no display: none listens where DISPLAY says ("no display can
// be reached"), or one listens and did not take this program, which then
// showed it the wrong authority or none.
// The log brackets what it names, the terminal's line puts it in parentheses.
std::string why_no_window(const char* open, const char* close) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || !hvx::platform::session::display_listens(display)) {
    return "no display can be reached " + (open + display_named() + close);
  }
  const char* authority = std::getenv("XAUTHORITY");
  return "the display " + (open + display_named() + close) + " refuses the installer's authority " + open +
         (authority && *authority ? std::string("XAUTHORITY ") + authority : std::string("no XAUTHORITY")) + close;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> const arguments(argv, argv + argc);
  auto& parameters = ParametersContainer::instance(arguments);

  QByteArray asked_platform;
  bool const offscreen_asked = offer_offscreen_platform(asked_platform);
  QApplication application(argc, argv);
  restore_platform_variable(asked_platform);
  if (QGuiApplication::platformName() == kOffscreen && !offscreen_asked) {
    std::string const why = why_no_window("[", "]");
    if (!parameters.isFromUpdater()) {
      std::fprintf(stderr, "CadroInstaller: %s: start the installer in a desktop session\n",
                   why_no_window("(", ")").c_str());
      KLOG_ERROR("CadroInstaller %s: nothing is installed\n", why.c_str());
      return 1;
    }
    // The updater's start: the update installs all the same, and its outcome ends the run.
    KLOG_INFO("CadroInstaller %s: the update runs without a window\n", why.c_str());
    parameters.isWindowless = true;
  }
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
