// An in-process platform for tests: records every request it is given and answers
// from a table, with descriptors, speed and init results set by the test.
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "uvc/usb_control_platform.h"

namespace hvx::devices::uvc {

struct recorded_request {
  requests code;
  util::guid unit_guid;
  std::uint8_t unit_id;
  std::uint8_t selector;
  control_setup setup;
  bytes data;  // what SET_CUR sent, or what a GET was answered
};

class fake_native_handle : public native_handle {};

class fake_platform_impl : public usb_control_platform {
 public:
  fake_platform_impl();

  // GET requests are answered from the table (copied into the request's buffer, cut
  // to its size); a GET without an entry stalls; SET_CUR succeeds unless failed.
  void answer(requests code, std::uint8_t unit_id, std::uint8_t selector, bytes data);
  void fail(requests code, std::uint8_t unit_id, std::uint8_t selector,
            transfer_status how = transfer_status::stall);
  // Makes SET_CUR also become the GET_CUR answer, like a device that keeps its value.
  void keep_set_values(bool keep) { keep_set_values_ = keep; }

  bool init(std::shared_ptr<native_handle> handle) override;
  bool get_topology_info(topology_info& out) override;
  usb_speed get_speed() override { return speed; }

  void set_interface_number(std::uint8_t number) { interface_number_ = number; }

  std::vector<recorded_request> sent;
  bytes control_block;  // class-specific VC descriptors returned by get_topology_info
  bool init_result = true;
  bool topology_result = true;
  usb_speed speed = usb_speed::high;
  int init_calls = 0;

 protected:
  bool connected() const override { return connected_; }
  transfer_result control_transfer(control_setup const& setup, util::guid const& unit_guid, bytes& data) override;

 private:
  using key = std::tuple<requests, std::uint8_t, std::uint8_t>;
  struct entry {
    bytes data;
    transfer_status status = transfer_status::ok;
  };
  std::map<key, entry> table_;
  bool connected_ = false;
  bool keep_set_values_ = false;
};

}  // namespace hvx::devices::uvc
