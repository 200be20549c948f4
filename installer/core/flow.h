// The installer's pages and the steps between them: which page a run starts
// on, where each page's next and error steps lead, and the launch of the
// installed application that ends a successful run. The window shows the
// pages; this holds no toolkit type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "installer/core/containers.h"

namespace hvx::installer {

enum class InstallerState : std::uint64_t {
  None = 0,
  Welcome = 1,
  UpToDate = 2,
  Analytics = 3,
  Installing = 4,
  Failed = 5,
};

// The state's name in log lines; "Undefined" for a value outside the table.
const char* toString(std::uint64_t state);
inline const char* toString(InstallerState state) { return toString(static_cast<std::uint64_t>(state)); }

// The page identifier under which a state's page is made ("kWelcomePage" ...);
// empty for a state without a page.
std::string pageIdentifier(std::uint64_t state);

class InstallerStateDelegate {
 public:
  virtual ~InstallerStateDelegate() = default;
  virtual void gotoNextStep() = 0;
  virtual void gotoErrorStep() = 0;
};

// What the steps ask of the window and of the machine.
class flow_host {
 public:
  virtual ~flow_host() = default;
  // Replaces the page on show by a new one for the state (none for a state
  // without a page).
  virtual void updateViews(std::uint64_t state) = 0;
  // Closes the window, which ends the application.
  virtual void closeApplication() = 0;
  virtual bool isAppInstalled() = 0;
  virtual int checkAppVersion() = 0;
  // Starts the installed application (see launch_installed_app) and ends
  // the process with status 0.
  virtual void launchAndExit() = 0;
  // Ends the process with the status once the log's lines are written.
  virtual void endProcess(int status) = 0;
};

class main_flow : public InstallerStateDelegate {
 public:
  main_flow(ParametersContainer& parameters, flow_host& host) : parameters_(parameters), host_(host) {}

  // The start when the window has loaded: the first page.
  void viewDidLoad();

  void gotoNextStep() override;
  void gotoErrorStep() override;

  std::uint64_t state() const { return state_; }
  void setState(std::uint64_t state) { state_ = state; }

 private:
  ParametersContainer& parameters_;
  flow_host& host_;
  std::uint64_t state_ = static_cast<std::uint64_t>(InstallerState::None);
};

// The argument the installed application gets: "" after an update, else
// "--show-welcome".
std::string launch_argument(bool is_update);

// Up to five tries of `launch` with the one-element argument list, with
// `pause` (one second) after every failed one, the fifth included.
void launch_installed_app(bool is_update, const std::function<bool(const std::vector<std::string>&)>& launch,
                          const std::function<void()>& pause);

}  // namespace hvx::installer
