// The receiver and dock managers' maps of worker threads by device id: handing over the idle
// ones, or all of them, in key order.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"

namespace hvx::devices {

template <class Thread>
base_manager::threads take_idle_threads(std::map<std::string, std::unique_ptr<Thread>>& threads) {
  base_manager::threads out;
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->second->is_idle()) {
      out.push_back(std::move(it->second));
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

template <class Thread>
base_manager::threads take_all_threads(std::map<std::string, std::unique_ptr<Thread>>& threads) {
  base_manager::threads out;
  for (auto& [id, thread] : threads) out.push_back(std::move(thread));
  threads.clear();
  return out;
}

}  // namespace hvx::devices
