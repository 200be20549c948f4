// The installer's steps; see flow.h.
#include "installer/core/flow.h"

#include "installer/core/logging.h"

namespace hvx::installer {

namespace {

// Drives the installer as a small state machine: one method picks the first state, one moves on
// from the current state, and one switches to failure. The state is held as a plain integer, and
// the host object does the outside work, such as showing views, checking versions and launching. A
// transition normally ends by passing the new state to the host's views, except where the process
// is meant to end instead.
constexpr char show_welcome_argument[] = "--show-welcome";
constexpr int launch_tries = 5;
constexpr int failed_status = 1;

// Being constexpr lets the results serve as case labels in gotoNextStep.
constexpr std::uint64_t value(InstallerState state) { return static_cast<std::uint64_t>(state); }

}  // namespace

const char* toString(std::uint64_t state) {
  // These literals are not tied to InstallerState by name, so renumbering its states would change
  // the logged names without a compile error; pageIdentifier has the same dependency.
  switch (state) {
    case 0: return "None";
    case 1: return "Welcome";
    case 2: return "UpToDate";
    case 3: return "Analytics";
    case 4: return "Installing";
    case 5: return "Failed";
    default: return "Undefined";
  }
}

std::string pageIdentifier(std::uint64_t state) {
  switch (state) {
    case 1: return "kWelcomePage";
    case 2: return "kUpToDatePage";
    case 3: return "kAnalyticsPage";
    case 4: return "kInstallingPage";
    case 5: return "kFailedPage";
    default: return {};
  }
}

void main_flow::viewDidLoad() {
  state_ = value(parameters_.isFromUpdater() ? InstallerState::Installing : InstallerState::Welcome);
  KLOG_INFO("MainViewController viewDidLoad begin [%s]\n", toString(state_));
  if (state_ == value(InstallerState::Welcome) && host_.isAppInstalled()) {
    parameters_.isUpdate = true;
    int const order = host_.checkAppVersion();
    // Only an order of exactly 1 leads to installing; 0, -1 or another value shows UpToDate. A run
    // started by the updater never gets here, as its state is already Installing.
    state_ = value(order == 1 ? InstallerState::Installing : InstallerState::UpToDate);
    KLOG_INFO("MainViewController viewDidLoad end [%s]\n", toString(state_));
  }
  host_.updateViews(state_);
}

void main_flow::gotoNextStep() {
  switch (state_) {
    case value(InstallerState::Welcome):
      state_ = value(parameters_.isUpdate ? InstallerState::Installing : InstallerState::Analytics);
      KLOG_INFO("MainViewController gotoNextStep Welcome -> [%s]\n", toString(state_));
      break;
    case value(InstallerState::UpToDate):
      KLOG_INFO_("MainViewController gotoNextStep UpToDate -> closeApplication\n");
      // This breaks rather than returns, so if the host's call comes back, the views are updated
      // with the unchanged UpToDate state.
      host_.closeApplication();
      break;
    case value(InstallerState::Analytics):
      state_ = value(InstallerState::Installing);
      KLOG_INFO_("MainViewController gotoNextStep Analytics -> Installing\n");
      break;
    case value(InstallerState::Installing):
      KLOG_INFO_("MainViewController gotoNextStep Installing -> launchAppWithParams -> exit\n");
      host_.launchAndExit();
      return;
    case value(InstallerState::Failed):
      // The version check is not repeated on a retry, but isUpdate keeps its value. If an
      // installed app was found at load and the install failed, the steps are Failed, Welcome,
      // Installing, without Analytics.
      state_ = value(parameters_.isFromUpdater() ? InstallerState::Installing : InstallerState::Welcome);
      KLOG_INFO("MainViewController gotoNextStep Failed -> [%s]\n", toString(state_));
      break;
    default:
      KLOG_ERROR("MainViewController gotoNextStep unknown [%s]\n", toString(state_));
      break;
  }
  host_.updateViews(state_);
}

void main_flow::gotoErrorStep() {
  KLOG_INFO("MainViewController gotoErrorStep [%s] -> Failed\n", toString(state_));
  state_ = value(InstallerState::Failed);
  if (parameters_.isFromUpdater() && parameters_.isWindowless) {
    // No one sees the failure page, and no one can retry from it.
    KLOG_ERROR_("MainViewController the update failed without a window -> exit [1]\n");
    host_.endProcess(failed_status);
    return;
  }
  host_.updateViews(state_);
}

std::string launch_argument(bool is_update) { return is_update ? std::string() : show_welcome_argument; }

void launch_installed_app(bool is_update, const std::function<bool(const std::vector<std::string>&)>& launch,
                          const std::function<void()>& pause) {
  // For an update the list still has one element, an empty string, rather than none.
  std::vector<std::string> const arguments{launch_argument(is_update)};
  for (int attempt = 0; attempt < launch_tries; ++attempt) {
    if (launch(arguments)) return;
    // The pause follows each failed try, the last included: five failures mean five pauses, then a
    // return that tells the caller nothing of the outcome.
    pause();
  }
}

}  // namespace hvx::installer
