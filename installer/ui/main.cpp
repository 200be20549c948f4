// CadroInstaller: puts the suite into the Applications folder from the
// payload in its resources and starts it. "--update" (the updater's start)
// goes straight to the install page; "-AppleLanguages" "(…)" chooses the
// pages' language. Where no one can see a window (no display to reach, or
// the offscreen platform), an update still installs without one; a user's
// start says so and ends.
#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <stdlib.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/containers.h"
#include "installer/core/logging.h"
#include "installer/core/processes.h"
#include "installer/ui/controls.h"
#include "installer/ui/ending_signals.h"
#include "installer/ui/language.h"
#include "installer/ui/layout.h"
#include "installer/ui/main_view_controller.h"
#include "installer/ui/pages.h"
#include "platform/folders.h"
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
constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";
constexpr char kOffscreen[] = "offscreen";
constexpr char kXcb[] = "xcb";

// The names of a list of Qt's platforms ("name:options;...").
QList<QByteArray> platform_names(const QByteArray& platforms) {
  QList<QByteArray> names;
  for (auto const& entry : platforms.split(';')) names.push_back(entry.split(':').front().trimmed());
  return names;
}

// Whether the X display this program was given takes it: a connection made
// with the authority it names, as Qt's xcb platform will make its own.
bool x_display_takes_this_program() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  bool const taken = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return taken;
}

// Qt makes a run-time folder of its own where none is set
// ($TMPDIR/runtime-<user>, left behind) and says so on standard error. It
// gets one of this run's instead, which goes when the run ends; the programs
// the installer starts get the variable as the installer did.
class runtime_folder_for_qt {
 public:
  runtime_folder_for_qt() {
    const char* set = std::getenv(kRuntimeVariable);
    if (set != nullptr && *set != '\0') return;
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary == '/' ? temporary : "/tmp") +
                          "/cadro-installer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ::setenv(kRuntimeVariable, folder_.c_str(), 1);
  }
  ~runtime_folder_for_qt() { remove(); }
  runtime_folder_for_qt(const runtime_folder_for_qt&) = delete;
  runtime_folder_for_qt& operator=(const runtime_folder_for_qt&) = delete;

  // Once Qt has started.
  void unset_for_others() const {
    if (!folder_.empty()) ::unsetenv(kRuntimeVariable);
  }

  // At the run's end, also one that a signal brings.
  void remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }

 private:
  std::string folder_;
};

std::string display_named() {
  const char* display = std::getenv("DISPLAY");
  return display && *display ? std::string("DISPLAY ") + display : std::string("no DISPLAY");
}

// Why no window can be shown: no display listens where DISPLAY says ("no
// display can be reached"), or one listens and did not take this program,
// which then showed it the wrong authority or none.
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

// No window can be shown. A user's start ends here, with its line; the
// updater's runs the update without a window (its outcome ends the run) and
// says so on standard error too, naming its log. False when the run ends.
bool go_on_without_a_window(ParametersContainer& parameters, const std::string& log_why,
                            const std::string& terminal_why) {
  if (!parameters.isFromUpdater()) {
    std::fprintf(stderr, "CadroInstaller: %s: start the installer in a desktop session\n", terminal_why.c_str());
    KLOG_ERROR("CadroInstaller %s: nothing is installed\n", log_why.c_str());
    return false;
  }
  KLOG_INFO("CadroInstaller %s: the update runs without a window\n", log_why.c_str());
  auto const log = current_log() ? current_log()->opened_file() : std::filesystem::path();
  std::fprintf(stderr, "CadroInstaller: %s: the update runs without a window; its log: %s\n", terminal_why.c_str(),
               log.empty() ? "none" : log.c_str());
  parameters.isWindowless = true;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything of the run's own is made.
  ui::ending_signals::catch_them();
  std::vector<std::string> const arguments(argv, argv + argc);
  auto& parameters = ParametersContainer::instance(arguments);
  // Whoever started the installer without a display may say why.
  if (const char* withheld = std::getenv(hvx::platform::session::display_withheld_variable)) {
    KLOG_INFO("CadroInstaller started without a display: %s\n", withheld);
    ::unsetenv(hvx::platform::session::display_withheld_variable);
  }
  // CADRO_ROOT moves every folder of the suite under one tree (the demo's, a
  // test's). A relative one, as the demo's left exported, would be taken from
  // another folder by each step (the script's steps work from the resources
  // folder), so the run is refused by its name before anything runs, and
  // before anything is written: its log, which would be made below the folder
  // the installer was started in, is not started (logging.h).
  if (auto const tree = hvx::platform::cadro_root(); tree && tree->is_relative()) {
    std::fprintf(stderr,
                 "CadroInstaller: CADRO_ROOT is set to the relative path %s, which moves the suite's folders under a "
                 "tree of the demo's or a test's: unset CADRO_ROOT to install Cadro into the machine's folders; "
                 "nothing is installed\n",
                 tree->c_str());
    return 1;
  }

  // Whether a window can be shown is decided before Qt starts, so that Qt
  // neither tries a display that is not there nor says so.
  // (QT_QPA_PLATFORM, a list; else the build's default.)
  QByteArray const asked_platform = qgetenv(kPlatformVariable);
  QByteArray const platforms = asked_platform.isEmpty() ? QByteArray(QT_QPA_DEFAULT_PLATFORM_NAME) : asked_platform;
  auto const names = platform_names(platforms);
  bool const offscreen_asked = names.contains(kOffscreen);
  std::string windowless_why;  // for the log; empty while a window can be shown
  std::string terminal_why;
  if (offscreen_asked && parameters.isFromUpdater()) {
    // No one sees a window there either: the update runs as without one.
    windowless_why = terminal_why = "the offscreen platform is asked for";
  } else if (names.front() == kOffscreen) {
    // A user's pages there would wait for clicks that never come.
    std::string const named = std::string(kPlatformVariable) + " " + asked_platform.toStdString();
    windowless_why = "no one can see the installer's pages on the offscreen platform [" + named + "]";
    terminal_why = "no one can see the installer's pages on the offscreen platform (" + named + ")";
  } else if (!offscreen_asked && names.front() == kXcb && !x_display_takes_this_program()) {
    windowless_why = why_no_window("[", "]");
    terminal_why = why_no_window("(", ")");
  }
  if (!windowless_why.empty()) {
    if (!go_on_without_a_window(parameters, windowless_why, terminal_why)) return 1;
    qputenv(kPlatformVariable, kOffscreen);
  } else if (!offscreen_asked) {
    // Qt's platform as asked, with the offscreen platform after it: should
    // the display go meanwhile, Qt would otherwise abort its start.
    qputenv(kPlatformVariable, platforms + ";" + kOffscreen);
  }

  static runtime_folder_for_qt runtime_folder;
  QApplication application(argc, argv);
  runtime_folder.unset_for_others();
  // The programs the installer starts get the variable as the installer did.
  if (asked_platform.isEmpty()) {
    qunsetenv(kPlatformVariable);
  } else {
    qputenv(kPlatformVariable, asked_platform);
  }
  if (QGuiApplication::platformName() == kOffscreen && !parameters.isWindowless) {
    // The display went between the look and Qt's start, or failed Qt where
    // the offscreen platform comes after it in the list asked for.
    if (!go_on_without_a_window(parameters, why_no_window("[", "]"), why_no_window("(", ")"))) return 1;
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
  // A signal ends the run here, from the loop, once it has removed what the
  // run made for itself and written its log; the process ends as the
  // signal's default would, so that whoever waits for it sees the signal.
  // While the install script runs, ending changes nothing for the script: it
  // goes on as root to its end from the files of the installer's image
  // (which whoever started the installer must then keep). So the first
  // signal then makes the installer say so and wait for that end, without
  // its window and without starting the suite; a second one ends it at once,
  // telling how to see when the script has ended. The script's thread still
  // refers to the application: nothing is torn down under it.
  ui::ending_signals::watch([&window](int signal) {
    std::string const name = std::string("SIG") + (::sigabbrev_np(signal) ? ::sigabbrev_np(signal) : "?");
    auto const end = [signal] {
      runtime_folder.remove();
      if (auto* log = current_log()) log->shutdown();
      ui::ending_signals::end_by(signal);
    };
    if (!ui::installScriptRunning()) {
      KLOG_INFO("CadroInstaller ended by %s\n", name.c_str());
      end();
    }
    auto* log = current_log();
    std::string const log_file = log && !log->file().empty() ? log->file().string() : std::string("none");
    // What runs, once it is known: the script's spawn is waited for, and a script not yet
    // started is called off, so that nothing runs and the run ends here.
    auto const run = ui::runningScript([&name] {
      KLOG_INFO("CadroInstaller %s while the install script starts: the installer answers once it knows what runs\n",
                name.c_str());
    });
    if (run.session <= 0) {
      KLOG_INFO("CadroInstaller ended by %s before the install script started: none runs\n", name.c_str());
      end();
    }
    // While pkexec still asks for the password nothing runs as root yet; given, the script runs all the same.
    bool const asking = run.through_pkexec && waits_for_authorisation(run.session);
    if (!ui::endingWhenScriptEnds()) {
      if (asking) {
        KLOG_INFO("CadroInstaller %s while the administrator's password is asked for: nothing of the installation "
                  "has started; the installer waits for the prompt's end, and for the script's should it run\n",
                  name.c_str());
        std::fprintf(stderr,
                     "CadroInstaller: %s: nothing of the installation has started: it waits for the administrator's "
                     "password; dismissed, nothing is installed, given, the installation runs as root to its end; "
                     "the installer waits for that and then ends (a second signal ends it at once); its log: %s\n",
                     name.c_str(), log_file.c_str());
      } else {
        KLOG_INFO("CadroInstaller %s during the install script: it runs to its end, which the installer waits for\n",
                  name.c_str());
        std::fprintf(stderr,
                     "CadroInstaller: %s: the installation goes on as root until its script has ended; the installer "
                     "waits for that and then ends (a second signal ends it at once); its log: %s\n",
                     name.c_str(), log_file.c_str());
      }
      window.hide();
      ui::endWhenScriptEnds(signal, [name, log_file, end](int, bool success) {
        KLOG_INFO("CadroInstaller ended by %s once the install script had ended\n", name.c_str());
        // A failure has said so on standard error, with its reason.
        if (success) {
          std::fprintf(stderr,
                       "CadroInstaller: the installation has ended: Cadro is installed and starts at the next "
                       "log-in; its log: %s\n",
                       log_file.c_str());
        }
        end();
      });
      return;
    }
    KLOG_INFO("CadroInstaller ended by %s during the install script: it runs to its end\n", name.c_str());
    if (asking) {
      std::fprintf(stderr,
                   "CadroInstaller: ended by %s: nothing of the installation has started: it waits for the "
                   "administrator's password, and given it, runs as root; it has ended when `ps -s %d` lists no "
                   "process; what it says goes to %s and %s\n",
                   name.c_str(), static_cast<int>(run.session), run.output.c_str(), run.error.c_str());
    } else if (run.session > 0) {
      std::fprintf(stderr,
                   "CadroInstaller: ended by %s: the installation goes on as root; it has ended when `ps -s %d` "
                   "lists no process; what it says goes to %s and %s\n",
                   name.c_str(), static_cast<int>(run.session), run.output.c_str(), run.error.c_str());
    } else {
      std::fprintf(stderr, "CadroInstaller: ended by %s: the installation goes on as root; its log: %s\n", name.c_str(),
                   log_file.c_str());
    }
    end();
  });
  window.show();
  content->viewDidLoad();
  return application.exec();
}
