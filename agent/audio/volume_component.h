// A headset's link to the system audio devices made for it: one render (output) and one
// capture (input) device. It reads and writes their volume and mute, makes either the system
// default, broadcasts volume changes made anywhere in the system, and runs a level meter on
// the capture device. Its operations run on the headset's worker thread; the system calls its
// listener on the audio layer's notification thread behind its callback guard, and its meter
// on the meter's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/util/callback_guard.h"
#include "platform/audio/audio_system.hpp"
#include "proto/hvx/protocol/audio.pb.h"

namespace hvx::audio {

// What the headset device hands over: the system audio object ids, in decimal, of the capture
// and the render device, and a third id this side does not use.
struct audio_record {
  std::string capture_id;
  std::string render_id;
  std::string other_id;
};

using hvx::protocol::audio::Volume;

class volume_component_base {
 public:
  virtual ~volume_component_base() = default;
  // Channel INPUT selects the capture device and the input scope, every other channel the
  // render device and the output scope.
  virtual bool get_volume(Volume& volume) = 0;
  virtual bool set_volume(const Volume& volume) = 0;
  virtual bool get_mute(Volume& volume) = 0;
  virtual bool set_mute(const Volume& volume) = 0;
  virtual bool make_default_input() = 0;
  virtual bool make_default_output() = 0;
  virtual bool start_meter(const Volume& unused) = 0;
  virtual void stop_meter(const Volume& unused) = 0;
};

class volume_component final : public volume_component_base,
                               public hvx::util::enable_context_from_this<volume_component> {
 public:
  // None when the ids cannot be read or either device is missing. The system is the process's
  // audio layer unless given.
  static std::unique_ptr<volume_component> create(const std::string& device_id, const audio_record& record,
                                                  std::shared_ptr<hvx::platform::audio::audio_system> system = {});
  ~volume_component() override;

  bool get_volume(Volume& volume) override;
  bool set_volume(const Volume& volume) override;
  bool get_mute(Volume& volume) override;
  bool set_mute(const Volume& volume) override;
  bool make_default_input() override;
  bool make_default_output() override;
  bool start_meter(const Volume& unused) override;
  void stop_meter(const Volume& unused) override;

  // Linear amplitudes of one block of samples, on the meter's thread.
  void on_meter_levels(float average, float peak);
  // The system's listener: the guard stands for the component.
  static void on_property_changed(std::uint32_t id, const hvx::platform::audio::property_address& address,
                                  hvx::util::callback_guard* guard);

 private:
  volume_component(std::string device_id, std::shared_ptr<hvx::platform::audio::audio_system> system);
  bool init(const audio_record& record);
  // The volume listeners of one device: the main element, else channels 1 and 2.
  void listen_volume(std::uint32_t id, hvx::platform::audio::scope scope, const char* missing_error);
  void listen(std::uint32_t id, const hvx::platform::audio::property_address& address);
  void remove_listeners();

  std::shared_ptr<hvx::platform::audio::audio_system> system_;
  std::uint32_t render_id_ = 0;
  std::uint32_t capture_id_ = 0;
  std::string device_id_;
  int last_meter_level_ = 0;  // touched only on the meter's thread
  std::unique_ptr<hvx::platform::audio::level_meter> meter_;
  std::vector<hvx::platform::watch_ptr> listeners_;
};

}  // namespace hvx::audio
