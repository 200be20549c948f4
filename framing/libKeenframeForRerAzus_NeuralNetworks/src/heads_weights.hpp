// The packaged head model's archive as this library holds it.
#pragma once

#include <cstdint>

extern "C" {
extern const std::uint8_t KF4RerAzusHeadsWeights[];
extern const std::uint64_t KF4RerAzusHeadsWeightsSize;
}
