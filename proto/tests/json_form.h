// JSON options like the wire form's, for the schema's own tests and benchmark,
// which cannot use the conversions of common/ipc above them: every primitive
// field printed, indented, enumerators by name, lowerCamelCase names; unknown
// fields refused on parsing. The conversions themselves are checked against an
// independent mapping by the test ipc.json_interop.
#pragma once

#include <google/protobuf/util/json_util.h>

namespace hvx::protocol::testing {

inline google::protobuf::util::JsonPrintOptions wire_print_options() {
  google::protobuf::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;
  options.add_whitespace = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  return options;
}

inline google::protobuf::util::JsonParseOptions wire_parse_options() {
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  options.case_insensitive_enum_parsing = false;
  return options;
}

}  // namespace hvx::protocol::testing
