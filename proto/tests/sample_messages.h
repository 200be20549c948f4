// Representative messages of every schema file, with the fields that stress the
// wire forms set: presence of zero values, oneofs, maps, 64-bit integers, floats,
// negative enumerators, well-known types and Any payloads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "proto/hvx/protocol/message.pb.h"

namespace hvx::protocol::testing {

struct sample {
  std::string name;  // unique, usable as a file name
  std::unique_ptr<google::protobuf::Message> message;
};

// At least one sample for each schema file, each built afresh.
std::vector<sample> all_samples();

// A typical device message: an envelope carrying one device description, as the
// product broadcasts send it.
hvx::protocol::Message device_envelope();

}  // namespace hvx::protocol::testing
