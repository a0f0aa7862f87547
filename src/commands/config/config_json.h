// Reading and writing `ConfigData` as JSON text.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "commands/config/config_model.h"

namespace orvanta::config {

// Either the record or the reader's description of why the text is not one.
using ParseResult = std::variant<ConfigData, std::string>;

// Reads one JSON value (nothing but white space after it) as a ConfigData.
// Unknown keys are ignored, a key given twice in one object is an error, integers
// must be written without fraction or exponent and lie within their range.
ParseResult parse_config(std::string_view text);

// The file form: two-space indent, ": " separators, "[]" for empty lists, no
// final newline, optional fields without a value left out.
std::string write_config_json(const ConfigData& data);

// The shortest text that reads back to the same 32-bit value, with ".0" on
// whole numbers; "null" when the value is not finite.
std::string format_float(float value);

// The record as a JSON value (the command's result), with the same rules for
// optional fields and floats as the file form.
boost::json::value config_to_value(const ConfigData& data);

}  // namespace orvanta::config
