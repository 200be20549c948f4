// Between the highlight library's settings record and the protocol's
// GlarionParams: applying a message to a record (only what the message
// carries), restyling the running effect, and reading a record back.
#pragma once

#include "glarion.h"
#include "proto/hvx/protocol/glarion.pb.h"

namespace hvx::provider {

// Applies every field present in the message.
void apply_params(hvx::protocol::graphics::GlarionParams const& params, glarion_settings& settings);
// While an effect runs: only the size and colours of the running effect
// change, and only when the message lists that effect among its selected ones.
void merge_running_effect(hvx::protocol::graphics::GlarionParams const& params, glarion_settings& settings);
// The record as a message with every block complete.
hvx::protocol::graphics::GlarionParams params_of(glarion_settings const& settings);

}  // namespace hvx::provider
