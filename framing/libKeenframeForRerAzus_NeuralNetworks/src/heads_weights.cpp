// The packaged head model's archive, included whole into this library's read-only data. The
// symbol carries the archive's size, so that readelf shows what was packaged.
#include "heads_weights.hpp"

asm(R"(
  .pushsection .rodata
  .balign 64
  .globl KF4RerAzusHeadsWeights
  .hidden KF4RerAzusHeadsWeights
  .type KF4RerAzusHeadsWeights, @object
KF4RerAzusHeadsWeights:
  .incbin ")" KF4_HEADS_ARCHIVE R"("
KF4RerAzusHeadsWeightsEnd:
  .size KF4RerAzusHeadsWeights, KF4RerAzusHeadsWeightsEnd - KF4RerAzusHeadsWeights
  .globl KF4RerAzusHeadsWeightsSize
  .hidden KF4RerAzusHeadsWeightsSize
  .type KF4RerAzusHeadsWeightsSize, @object
  .balign 8
KF4RerAzusHeadsWeightsSize:
  .quad KF4RerAzusHeadsWeightsEnd - KF4RerAzusHeadsWeights
  .size KF4RerAzusHeadsWeightsSize, 8
  .popsection
)");
