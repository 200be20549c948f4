// What every receiver item is built from: the router linker, the receivers' packager, the
// catalogue, the cloud-sync provider, the firmware-update setup, the three observers of what a
// receiver learns about the devices behind it, the firmware controller factory and the waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/framework/core/provisioning.h"
#include "agent/devices/receivers/dongle_catalog.h"
#include "agent/updates/fw_controller.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::devices {

struct receiver_timings {
  std::chrono::milliseconds open_period{1000};  // the items' opening repeats, 60 at most
  int open_attempts = 60;
  std::chrono::milliseconds reply_wait{2000};   // a Vexo receiver's register read
  std::chrono::milliseconds validate_pause{1000};
  std::chrono::milliseconds enumeration_period{2000};
  std::chrono::milliseconds request_period{2000};  // a headset receiver's request repeats
  std::chrono::milliseconds pid_switch_wait{10000};
  std::chrono::milliseconds status_reread{1000};
};

// A one-shot timer: the action runs once after the delay unless the handle is dropped first
// (dropping waits for a run in progress). Tests give their own, moved by hand.
using receiver_timer =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> action)>;
receiver_timer async_receiver_timer();

struct receiver_services {
  hvx::router::protobuf_linker& linker;
  dongle_packager& packager;
  const dongle_catalog& catalog;
  provisioning_status_provider_interface& provider;
  fw_update_setup* setup;
  vexo_dongle_observer& vexo_observer;
  audio_dongle_observer& audio_observer;
  auxiliary_dongle_observer& auxiliary_observer;
  fw_controller_factory make_fw_controller;
  receiver_timings timings;
  receiver_timer make_timer = async_receiver_timer();
};

}  // namespace hvx::devices
