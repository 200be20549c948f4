// The text of a rapidjson document as the grid-view forms write it: rapidjson's pretty layout
// with four blanks, and each number with the fewest digits that read back as the same double.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace hvx::keen_frame {

// Throws hvx::RuntimeErrorWithStackTrace "Can't write non-finite float to JSON" for a NaN or an
// infinity anywhere in the document; nothing of the text is given then.
std::string PrettyJsonText(const rapidjson::Value& document);

// One double in rapidjson's layout: "1.0", "0.5", "1e21", "2.0000000233721948e-7".
std::string JsonNumberText(double value);

}  // namespace hvx::keen_frame
