// The installer's window content: the page on show in a top-aligned stack,
// and the flow's steps between pages.
#pragma once

#include <QStackedWidget>
#include <QWidget>

#include <memory>

#include "installer/core/flow.h"
#include "installer/ui/pages.h"

namespace hvx::installer::ui {

class MainViewController : public QWidget, public flow_host, public InstallerStateDelegate {
 public:
  explicit MainViewController(QWidget* parent = nullptr);
  ~MainViewController() override;

  // The start once the window exists: the first page.
  void viewDidLoad();

  void gotoNextStep() override { flow_.gotoNextStep(); }
  void gotoErrorStep() override { flow_.gotoErrorStep(); }

  // flow_host
  void updateViews(std::uint64_t state) override;
  void closeApplication() override;
  bool isAppInstalled() override;
  int checkAppVersion() override;
  void launchAndExit() override;
  void endProcess(int status) override;

  BaseViewController* currentPage() const { return currentPage_; }

 private:
  main_flow flow_;
  QStackedWidget* stackView;
  BaseViewController* currentPage_ = nullptr;
};

}  // namespace hvx::installer::ui
