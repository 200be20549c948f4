// The libraries of the auto-framing stack build with hidden symbols; what a header marks HVX_API
// is exported once, from the library that defines it (vtables and type information included).
#pragma once

#define HVX_API __attribute__((visibility("default")))
