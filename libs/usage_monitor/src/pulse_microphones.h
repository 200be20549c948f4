// The microphones of the console user's sound server; see pulse_microphones.cpp.
#pragma once

#include <memory>

#include "device_monitor.h"

namespace hdm {
std::unique_ptr<capture_backend> make_pulse_microphones();
}  // namespace hdm
