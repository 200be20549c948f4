// The installer's window content; see main_view_controller.h.
#include "installer/ui/main_view_controller.h"

#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "installer/core/installation.h"
#include "installer/ui/ending_signals.h"
#include "installer/ui/layout.h"

namespace hvx::installer::ui {

MainViewController::MainViewController(QWidget* parent)
    : QWidget(parent), flow_(ParametersContainer::instance(), *this), stackView(new QStackedWidget(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(stackView, 0, Qt::AlignTop | Qt::AlignHCenter);
  column->addStretch(1);
}

MainViewController::~MainViewController() = default;

void MainViewController::viewDidLoad() { flow_.viewDidLoad(); }

void MainViewController::updateViews(std::uint64_t state) {
  BaseViewController* page = nullptr;
  std::string const identifier = pageIdentifier(state);
  if (!identifier.empty()) page = instantiateViewController(identifier);
  // The previous page goes; its background work refers to it only weakly.
  if (currentPage_) {
    stackView->removeWidget(currentPage_);
    currentPage_->deleteLater();
  }
  currentPage_ = page;
  if (page) {
    page->stateDelegate = this;
    page->setFixedSize(layout::kPageWidth, layout::kPageHeight);
    stackView->addWidget(page);
    stackView->setCurrentWidget(page);
    stackView->setFixedSize(layout::kPageWidth, layout::kPageHeight);
    page->viewDidLoad();
  }
  stackView->updateGeometry();
}

void MainViewController::closeApplication() {
  if (QWidget* top = window()) top->close();
}

bool MainViewController::isAppInstalled() {
  // The first page waits for the search, which a large Applications folder
  // can make long: a signal that ends the installer ends it meanwhile.
  bool installed = false;
  ending_signals::while_working(
      [&installed] { installed = Helper::isAppInstalled(ParametersContainer::instance(), PathsContainer::instance()); });
  return installed;
}

int MainViewController::checkAppVersion() { return Helper::checkAppVersion(PathsContainer::instance()); }

void MainViewController::launchAndExit() {
  launch_installed_app(
      ParametersContainer::instance().isUpdate,
      [](const std::vector<std::string>& arguments) {
        return Helper::launchAppWithParams(PathsContainer::instance(), arguments);
      },
      [] { std::this_thread::sleep_for(std::chrono::microseconds(1000000)); });
  std::exit(0);
}

// The exit handlers write the log's pending lines.
void MainViewController::endProcess(int status) { std::exit(status); }

}  // namespace hvx::installer::ui
