// The installer's five pages and the storyboard that makes them by page
// identifier. Each page sends its next or error step to its delegate.
#pragma once

#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "installer/core/flow.h"
#include "installer/core/install_script.h"
#include "installer/core/unpacking_watch.h"
#include "installer/ui/controls.h"

namespace hvx::installer::ui {

// The addresses the pages link to.
inline constexpr char kEulaAddress[] = "https://www.harvenix.com/legal/eula.html";
inline constexpr char kPrivacyPolicyAddress[] = "https://www.harvenix.com/legal/product-privacy-policy.html";
inline constexpr char kSupportAddress[] = "https://support.harvenix.com/cadro";

class BaseViewController : public QWidget {
 public:
  explicit BaseViewController(QWidget* parent = nullptr);

  InstallerStateDelegate* stateDelegate = nullptr;  // not owned
  BaseView* baseView = nullptr;

  // Runs once the page's controls exist and its delegate is set.
  virtual void viewDidLoad();

  void RaiseNext(QObject* sender = nullptr);
  void RaiseError(QObject* sender = nullptr);

 protected:
  QLabel* makeLabel(const QRect& frame, bool links = false);
  CustomDrawButton* makeButton(const QRect& frame, const QString& title);
  ProgressView* makeRing();
};

class WelcomeViewController : public BaseViewController {
 public:
  explicit WelcomeViewController(QWidget* parent = nullptr);
  void viewDidLoad() override;

  QLabel* lblCaption;
  QLabel* lblBody;
  HyperlinkTextField* lblText;
  CustomDrawButton* btnStart;
  ProgressView* progressView;
};

class AnalyticsViewController : public BaseViewController {
 public:
  explicit AnalyticsViewController(QWidget* parent = nullptr);
  void viewDidLoad() override;
  void btnYESClick();
  void btnNOClick();

  QLabel* lblCaption;
  QLabel* lblText;
  HyperlinkTextField* lblLearn;
  CustomDrawButton* btnYES;
  CustomDrawButton* btnNO;
};

class UpToDateViewController : public BaseViewController {
 public:
  explicit UpToDateViewController(QWidget* parent = nullptr);
  void viewDidLoad() override;

  QLabel* lblCaption;
  QLabel* lblText;
  CustomDrawButton* btnClose;
  ProgressView* progressView;
};

class FailedViewController : public BaseViewController {
 public:
  explicit FailedViewController(QWidget* parent = nullptr);
  void viewDidLoad() override;

  QLabel* lblCaption;
  HyperlinkTextField* lblSupport;
  CustomDrawButton* btnAgain;
  // Why the installer's bundle was refused, with its path; empty for other failures.
  QLabel* lblDetail;
  ProgressView* progressView;
};

class InstallingViewController : public BaseViewController {
 public:
  explicit InstallingViewController(QWidget* parent = nullptr);
  ~InstallingViewController() override;
  void viewDidLoad() override;

  void updateUI();
  void preSaveAppSizes();
  void startCheckerTimer();
  void stopCheckerTimer();
  void delayCheckerTimer();
  void checkAppSize();
  void updateProgress(double fraction);
  void runInstallScript();
  // The script waits for another installation's end: the page says so.
  void showWaiting();
  // What the script needs is not there or may not run: the error step,
  // once the page has loaded.
  void errorAfterLoad();
  void nextScreen() { RaiseNext(); }
  void errorScreen() { RaiseError(); }

  QLabel* lblCaption;
  QLabel* lblText;
  QLabel* lblPercent;
  ProgressView* progressView;
  std::unique_ptr<QTimer> checkAppSizeTimer;
  std::uint64_t sourceSize = 0;
  // What the ticks measure: the bundle being unpacked beside the suite, then
  // the one in the suite's place.
  std::unique_ptr<unpacking_watch> unpacking;
  std::unique_ptr<QSocketNotifier> unpackingNotifier;

 private:
  void styleCaption(const QString& text);
  void styleText(const QString& text);
};

// Whether an install script is running. Closing the window does not stop
// one: the application goes on without its window until the script has
// ended, and then ends as the run would have (a success starts the suite).
bool installScriptRunning();
// Called when the window closes while a script runs.
void windowClosedDuringScript();

// A signal that asks the installer to end while a script runs: the script
// goes on as root to its end whatever the installer does, so the installer
// waits for that end, which then calls at_end (on the main thread) with the
// signal and the outcome in place of the next or error step: the suite is
// not started. Only the first such signal is kept.
void endWhenScriptEnds(int signal, std::function<void(int signal, bool success)> at_end);
// Whether a signal is waiting for the script's end.
bool endingWhenScriptEnds();
// Where the running script runs (its session and output files), once that is
// decided: a start under way is waited for (before_waiting called first), and
// one that has not begun is called off, so that none follows; a session of 0
// when nothing runs, nor will.
script_started runningScript(const std::function<void()>& before_waiting = {});

// The page for an identifier ("kWelcomePage" ...); null for an unknown one.
BaseViewController* instantiateViewController(const std::string& identifier);

}  // namespace hvx::installer::ui
