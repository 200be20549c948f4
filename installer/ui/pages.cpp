// The installer's pages; see pages.h.
#include "installer/ui/pages.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "installer/core/bundle_owners.h"
#include "installer/core/containers.h"
#include "installer/core/logging.h"
#include "installer/ui/layout.h"

namespace hvx::installer::ui {

namespace {

// A text of the pages in the chosen language (English is the key).
QString localized(const char* text) { return QCoreApplication::translate("Installer", text); }

constexpr Qt::Alignment kCentred = Qt::AlignHCenter;

// The restyling of one label or button: bold or regular of a size, colour,
// line height limit and spacing.
styled_text restyled(const QString& text, bool bold, double size, const QColor& color, double line_height,
                  double spacing) {
  return attributedString(text, bold ? brandBoldFont(size) : brandRegularFont(size), color, kCentred, line_height,
                          spacing);
}

// The sentence with the link address in place of %1 (a sentence may have none).
QString with_link(const QString& sentence, const char* address) {
  return sentence.contains("%1") ? sentence.arg(QString::fromLatin1(address)) : sentence;
}

void round_button(CustomDrawButton& button, const QColor& fill) {
  button.backgroundColor = fill;
  button.rounded = true;
}

// A deleted-bundle watch lives until the process ends, also when its page
// has gone (a retry makes a new page); it then only logs.
struct bundle_watch_holder {
  std::unique_ptr<bundle_deletion_watch> watch;
  std::unique_ptr<QSocketNotifier> notifier;
};
std::vector<std::unique_ptr<bundle_watch_holder>>& bundle_watches() {
  static auto* watches = new std::vector<std::unique_ptr<bundle_watch_holder>>();
  return *watches;
}

// Only on the main thread.
int running_scripts = 0;
bool window_closed = false;
int ending_signal = 0;
std::function<void(int, bool)>& script_end_after_signal() {
  static auto* at_end = new std::function<void(int, bool)>();
  return *at_end;
}

// What the failure page says of the failure beyond its caption: why the
// installer's bundle was refused, with the path. Only on the main thread.
std::string& failure_detail() {
  static auto* detail = new std::string();
  return *detail;
}

// The running script's start, decided on the script's thread and read on the main thread; set
// and let go on the main thread, one for each run.
std::shared_ptr<script_start>& current_start() {
  static auto* start = new std::shared_ptr<script_start>();
  return *start;
}

}  // namespace

BaseViewController::BaseViewController(QWidget* parent) : QWidget(parent) {
  setFixedSize(layout::kPageWidth, layout::kPageHeight);
  baseView = new BaseView(this);
  baseView->setGeometry(0, 0, layout::kPageWidth, layout::kPageHeight);
}

void BaseViewController::viewDidLoad() {
  if (baseView) {
    baseView->backgroundColor = viewBackgroundColor();
    baseView->update();
  }
}

void BaseViewController::RaiseNext(QObject*) {
  if (stateDelegate) stateDelegate->gotoNextStep();
}

void BaseViewController::RaiseError(QObject*) {
  if (stateDelegate) stateDelegate->gotoErrorStep();
}

QLabel* BaseViewController::makeLabel(const QRect& frame, bool links) {
  QLabel* label = links ? new HyperlinkTextField(baseView) : new QLabel(baseView);
  label->setGeometry(frame);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

CustomDrawButton* BaseViewController::makeButton(const QRect& frame, const QString& title) {
  auto* button = new CustomDrawButton(baseView);
  button->setGeometry(frame);
  button->setText(title);
  button->useHand = true;
  return button;
}

ProgressView* BaseViewController::makeRing() {
  auto* ring = new ProgressView(baseView);
  ring->setGeometry(layout::kRing);
  return ring;
}

// Welcome.
WelcomeViewController::WelcomeViewController(QWidget* parent) : BaseViewController(parent) {
  progressView = makeRing();
  lblCaption = makeLabel(layout::kCaption);
  lblCaption->setText(localized("Welcome to Cadro"));
  lblBody = makeLabel(layout::kText);
  lblBody->setText(localized("Cadro sets up your Harvenix webcams, headsets, mice, keyboards, presenters, docks and "
                      "lights, and keeps them up to date."));
  lblText = static_cast<HyperlinkTextField*>(makeLabel(layout::kLegal, true));
  btnStart = makeButton(layout::kButton, localized("Get started"));
  connect(btnStart, &QPushButton::clicked, this, [this] { RaiseNext(btnStart); });
}

void WelcomeViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  KLOG_INFO_("WelcomeViewController viewDidLoad\n");
  applyStyledText(*lblCaption, restyled(lblCaption->text(), true, 17, Qt::white, 24, -0.25));
  applyStyledText(*lblBody, restyled(lblBody->text(), false, 15, Qt::white, 28, 0));
  applyStyledText(*lblText, restyled(with_link(localized(""), kEulaAddress), false, 11, textColor(), 16, 2));
  round_button(*btnStart, customColor());
  btnStart->setStyledTitle(restyled(btnStart->text(), true, 16, Qt::white, 26, -0.25));
  progressView->outCircleColor = whiteWithAlpha(0.25);
  progressView->innerImage = pageImage("Welcome");
}

// Usage data.
AnalyticsViewController::AnalyticsViewController(QWidget* parent) : BaseViewController(parent) {
  auto* ring = makeRing();
  ring->outCircleColor = whiteWithAlpha(0.25);
  ring->innerImage = pageImage("Welcome");
  lblCaption = makeLabel(layout::kCaption);
  lblCaption->setText(localized("Help us improve Cadro"));
  lblText = makeLabel(layout::kText);
  lblText->setText(localized("May Cadro send Harvenix anonymous data about how it is used? It helps us decide what to make "
                      "better."));
  lblLearn = static_cast<HyperlinkTextField*>(makeLabel(layout::kLegal, true));
  btnYES = makeButton(layout::kLeftButton, localized("Yes, share"));
  btnNO = makeButton(layout::kRightButton, localized("No, thanks"));
  connect(btnYES, &QPushButton::clicked, this, [this] { btnYESClick(); });
  connect(btnNO, &QPushButton::clicked, this, [this] { btnNOClick(); });
}

void AnalyticsViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  KLOG_INFO_("AnalyticsViewController viewDidLoad\n");
  applyStyledText(*lblCaption, restyled(lblCaption->text(), true, 17, Qt::white, 24, -0.25));
  applyStyledText(*lblText, restyled(lblText->text(), false, 15, Qt::white, 0, 5));
  applyStyledText(*lblLearn,
                  restyled(with_link(localized("This can be changed in Cadro. Learn more about our <a href=\"%1\">Privacy Policy</a>."),
                                  kPrivacyPolicyAddress),
                        false, 11, textColor(), 16, 0));
  round_button(*btnYES, customColor());
  round_button(*btnNO, Qt::white);
  btnYES->setStyledTitle(restyled(btnYES->text(), true, 16, Qt::white, 26, -0.25));
  btnNO->setStyledTitle(restyled(btnNO->text(), true, 16, customColor(), 26, -0.25));
}

void AnalyticsViewController::btnYESClick() {
  ParametersContainer::instance().isAnalyticOn = true;
  RaiseNext(btnYES);
}

void AnalyticsViewController::btnNOClick() {
  ParametersContainer::instance().isAnalyticOn = false;
  RaiseNext(btnNO);
}

// Up to date.
UpToDateViewController::UpToDateViewController(QWidget* parent) : BaseViewController(parent) {
  progressView = makeRing();
  lblCaption = makeLabel(layout::kCaption);
  lblCaption->setText(localized("Cadro is up to date"));
  lblText = makeLabel(layout::kText);
  lblText->setText(localized("The Cadro on this computer is as new as this installer, or newer."));
  btnClose = makeButton(layout::kButton, localized("Close"));
  connect(btnClose, &QPushButton::clicked, this, [this] { RaiseNext(btnClose); });
}

void UpToDateViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  KLOG_INFO_("UpToDateViewController viewDidLoad\n");
  applyStyledText(*lblCaption, restyled(lblCaption->text(), true, 17, Qt::white, 24, -0.25));
  applyStyledText(*lblText, restyled(lblText->text(), false, 15, Qt::white, 28, 0));
  round_button(*btnClose, Qt::white);
  btnClose->setStyledTitle(restyled(btnClose->text(), true, 16, customColor(), 26, -0.25));
  progressView->outCircleColor = Qt::white;
  progressView->innerImage = pageImage("UpToDate");
}

// Failure.
FailedViewController::FailedViewController(QWidget* parent) : BaseViewController(parent) {
  progressView = makeRing();
  lblCaption = makeLabel(layout::kCaption);
  lblCaption->setText(localized("Cadro could not be installed"));
  lblSupport = static_cast<HyperlinkTextField*>(makeLabel(layout::kText, true));
  btnAgain = makeButton(layout::kButton, localized("Try again"));
  connect(btnAgain, &QPushButton::clicked, this, [this] { RaiseNext(btnAgain); });
  lblDetail = makeLabel(layout::kLegal);
}

void FailedViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  KLOG_INFO_("FailedViewController viewDidLoad\n");
  applyStyledText(*lblCaption, restyled(lblCaption->text(), true, 17, Qt::white, 24, -0.25));
  applyStyledText(*lblSupport,
                  restyled(with_link(localized("For more information, visit our <a href=\"%1\">support page</a>."), kSupportAddress),
                        false, 15, Qt::white, 24, -0.25));
  round_button(*btnAgain, Qt::white);
  btnAgain->setStyledTitle(restyled(btnAgain->text(), true, 16, customColor(), 26, -0.25));
  progressView->outCircleColor = whiteWithAlpha(0.25);
  progressView->innerImage = pageImage("Failed");
  // A bundle that others could change is the user's to mend: the page names it.
  if (!failure_detail().empty()) {
    // A path is text, not markup.
    applyStyledText(*lblDetail, restyled(QString::fromStdString(failure_detail()).toHtmlEscaped(), false, 11,
                                         Qt::white, 16, 0));
    KLOG_INFO("FailedViewController shows [%s]\n", failure_detail().c_str());
  }
}

// Installing.
InstallingViewController::InstallingViewController(QWidget* parent) : BaseViewController(parent) {
  progressView = makeRing();
  lblCaption = makeLabel(layout::kCaption);
  lblCaption->setText(localized("Installing Cadro"));
  lblText = makeLabel(layout::kText);
  lblText->setText(localized("This takes a moment. Cadro starts when it is done."));
  lblPercent = makeLabel(layout::kPercent);
}

InstallingViewController::~InstallingViewController() = default;

void InstallingViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  KLOG_INFO_("InstallingViewController viewDidLoad begin\n");
  failure_detail().clear();
  updateUI();
  preSaveAppSizes();
  // Before the script starts, so that the staging folder it makes is seen.
  unpacking = std::make_unique<unpacking_watch>(PathsContainer::instance().appStagingURL,
                                                PathsContainer::instance().appTargetURL);
  if (ParametersContainer::instance().isUpdate) {
    delayCheckerTimer();
  } else {
    startCheckerTimer();
  }
  // Nothing of a bundle that another user could have changed runs as root.
  if (auto const open = bundle_open_to_others(PathsContainer::instance().mainBundle)) {
    std::string const why = "the installer's bundle is refused, as others could change [" + open->path.string() +
                            "]: " + open->why;
    KLOG_ERROR("InstallingViewController %s: no script runs\n", why.c_str());
    auto* log = current_log();
    auto const file = log ? log->file() : std::filesystem::path();
    std::fprintf(stderr, "CadroInstaller: Cadro could not be installed: %s; its log: %s\n", why.c_str(),
                 file.empty() ? "none" : file.c_str());
    failure_detail() = why;
    errorAfterLoad();
    return;
  }
  auto const missing = missing_resources(PathsContainer::instance(), ParametersContainer::instance());
  if (!missing.empty()) {
    std::string names;
    for (auto const& name : missing) names += "[" + name + "]";
    KLOG_ERROR("InstallingViewController the installer's bundle lacks %s: no script runs\n", names.c_str());
    errorAfterLoad();
    return;
  }
  runInstallScript();
}

void InstallingViewController::errorAfterLoad() {
  // The error step replaces this page: after its load, not within it.
  QPointer<InstallingViewController> page(this);
  QMetaObject::invokeMethod(
      this,
      [page] {
        if (!page) return;
        page->stopCheckerTimer();
        page->errorScreen();
      },
      Qt::QueuedConnection);
}

void InstallingViewController::styleCaption(const QString& text) {
  applyStyledText(*lblCaption, restyled(text, true, 17, Qt::white, 24, -0.25));
}

void InstallingViewController::styleText(const QString& text) {
  applyStyledText(*lblText, restyled(text, false, 15, textColor(), 28, 0));
}

void InstallingViewController::updateUI() {
  // updateCaption
  styleCaption(ParametersContainer::instance().isUpdate ? localized("Updating Cadro") : lblCaption->text());
  // updateLbl
  styleText(lblText->text());
  // initProgress
  applyStyledText(*lblPercent, restyled("0%", false, 15, Qt::white, 28, 0));
  progressView->outCircleColor = whiteWithAlpha(0.25);
  progressView->progressCircleColor = Qt::white;
  progressView->innerImage = pageImage("Installing");
}

void InstallingViewController::showWaiting() {
  styleText(localized("Another installation of Cadro is at work. This one goes on once it has ended."));
}

void InstallingViewController::preSaveAppSizes() {
  QFile file(QString::fromStdString((PathsContainer::instance().resourcePath / "app_size").string()));
  sourceSize = file.open(QIODevice::ReadOnly) ? leading_number(file.readAll().toStdString()) : 0;
}

void InstallingViewController::startCheckerTimer() {
  KLOG_INFO_("InstallingViewController startCheckerTimer\n");
  checkAppSizeTimer = std::make_unique<QTimer>();
  checkAppSizeTimer->setInterval(100);
  connect(checkAppSizeTimer.get(), &QTimer::timeout, this, [this] { checkAppSize(); });
  checkAppSizeTimer->start();
}

void InstallingViewController::stopCheckerTimer() {
  KLOG_INFO_("InstallingViewController stopCheckerTimer\n");
  if (checkAppSizeTimer) checkAppSizeTimer->stop();
  checkAppSizeTimer.reset();
}

void InstallingViewController::delayCheckerTimer() {
  // The old bundle keeps its place until the new one takes it whole: what is
  // unpacked goes into the staging folder, and the ticks start once this
  // installation's pre-install script has made it afresh, whether or not a
  // bundle stands to be watched below.
  if (unpacking->fd() < 0) {
    startCheckerTimer();  // each tick looks at what stands
  } else {
    unpackingNotifier = std::make_unique<QSocketNotifier>(unpacking->fd(), QSocketNotifier::Read);
    connect(unpackingNotifier.get(), &QSocketNotifier::activated, this, [this] {
      if (unpacking->take_events() != unpacking_watch::stage::waiting && !checkAppSizeTimer) startCheckerTimer();
    });
  }
  auto const& paths = PathsContainer::instance();
  auto holder = std::make_unique<bundle_watch_holder>();
  holder->watch = std::make_unique<bundle_deletion_watch>(paths.appTargetURL, paths.appLegacyTargetURL);
  if (!holder->watch->active()) return;  // logged
  holder->notifier = std::make_unique<QSocketNotifier>(holder->watch->fd(), QSocketNotifier::Read);
  auto* watch = holder->watch.get();
  QPointer<InstallingViewController> page(this);
  QObject::connect(holder->notifier.get(), &QSocketNotifier::activated, holder->notifier.get(), [watch, page] {
    switch (watch->take_events()) {
      case bundle_deletion_watch::event::deleted:
        KLOG_INFO_("InstallingViewController bundle deleted\n");
        if (page && !page->checkAppSizeTimer) page->startCheckerTimer();
        break;
      case bundle_deletion_watch::event::closed:
        KLOG_INFO_("InstallingViewController closing bundle file descriptor\n");
        break;
      case bundle_deletion_watch::event::none:
        break;
    }
  });
  bundle_watches().push_back(std::move(holder));
}

void InstallingViewController::checkAppSize() {
  std::uint64_t const installed = unpacking ? unpacking->measure(sizeForFolderAtPath) : 0;
  updateProgress(progress_fraction(installed, sourceSize));
}

void InstallingViewController::updateProgress(double fraction) {
  std::string const text = percent_text(fraction);
  applyStyledText(*lblPercent, restyled(QString::fromStdString(text), false, 15, Qt::white, 28, 0));
  progressView->setProgress(fraction);
  KLOG_INFO("InstallingViewController updateProgress [%s]\n", text.c_str());
}

void InstallingViewController::runInstallScript() {
  std::string const script = generateShellScript(PathsContainer::instance(), ParametersContainer::instance());
  std::filesystem::path const resources = PathsContainer::instance().resourcePath;
  QPointer<InstallingViewController> page(this);
  ++running_scripts;
  auto start = std::make_shared<script_start>();
  current_start() = start;
  // The task needs nothing of the page but its script; the outcome goes back
  // to the main thread, to the page if it is still there.
  std::thread([script, resources, page, start] {
    auto const waiting = [page] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [page] {
            if (page) page->showWaiting();
          },
          Qt::QueuedConnection);
    };
    bool const success = runRootScript(script, resources, waiting, start.get());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [page, success, start] {
          --running_scripts;
          if (current_start() == start) current_start().reset();
          // A signal asked the installer to end: it does so now, the suite not started.
          if (ending_signal != 0 && running_scripts == 0) script_end_after_signal()(ending_signal, success);
          if (page) {
            page->stopCheckerTimer();
            // A success starts the suite and ends the process, window or not.
            if (success) {
              page->nextScreen();
            } else {
              page->errorScreen();
            }
          }
          if (window_closed && running_scripts == 0) {
            // The failure page shows in no window: the status tells the failure.
            KLOG_INFO_("MainViewController the install script has ended -> closeApplication\n");
            QCoreApplication::exit(success ? 0 : 1);
          }
        },
        Qt::QueuedConnection);
  }).detach();
}

bool installScriptRunning() { return running_scripts > 0; }

void windowClosedDuringScript() {
  window_closed = true;
  KLOG_INFO_("MainViewController window closed during the install script: it runs to its end\n");
}

void endWhenScriptEnds(int signal, std::function<void(int, bool)> at_end) {
  if (ending_signal != 0) return;
  ending_signal = signal;
  script_end_after_signal() = std::move(at_end);
}

bool endingWhenScriptEnds() { return ending_signal != 0; }

script_started runningScript(const std::function<void()>& before_waiting) {
  auto const start = current_start();
  return start ? start->settle(before_waiting) : script_started{};
}

BaseViewController* instantiateViewController(const std::string& identifier) {
  if (identifier == "kWelcomePage") return new WelcomeViewController();
  if (identifier == "kUpToDatePage") return new UpToDateViewController();
  if (identifier == "kAnalyticsPage") return new AnalyticsViewController();
  if (identifier == "kInstallingPage") return new InstallingViewController();
  if (identifier == "kFailedPage") return new FailedViewController();
  return nullptr;
}

}  // namespace hvx::installer::ui
