// What a receiver tells the Vexo family of a device paired to it.
#pragma once

#include "agent/devices/framework/core/linked_records.h"
