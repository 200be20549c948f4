// The two tasks of an updater and the program entry that picks one.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "fwupdaters/framework/updater.h"

namespace hvx {

// The exit status: 0 when the chosen task succeeded, 1 otherwise.
int main_utf8(const std::vector<std::string>& arguments);
bool update_task(const fw_update_arguments& arguments);
bool version_task(const version_arguments& arguments);
std::tm time_now();
// "<yy-mm-dd_HH-MM-SS>_<program>.log" of the local time, relative to the current folder.
std::string default_log_name(const std::tm& time);

}  // namespace hvx
