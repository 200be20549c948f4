// kfctl's detection commands (untar, tar-write, detect, infer, calib).
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kfctl {

// One picture (BGR) of the camera with the given id; throws when there is none.
using camera_source = std::function<cv::Mat(const std::string& id)>;

// The usage lines of the detection commands.
const char* detection_usage();

// Runs argv[1] when it is a detection command: its exit status, or -1 when it is none of them.
int detection_command(int argc, char** argv, const camera_source& camera);

}  // namespace kfctl
