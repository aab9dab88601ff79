// Text and numbers as JSON and XML must have them, whatever the text holds: a file name that
// is not UTF-8, control characters, quotes; a number that is not finite.
#pragma once

#include <string>
#include <string_view>

namespace velsa {

// `text` with every byte that does not belong to a well-formed UTF-8 sequence (and the
// non-characters U+FFFE and U+FFFF) replaced by U+FFFD, the replacement character.
std::string valid_utf8(std::string_view text);

// A JSON string: valid UTF-8, quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text);

// The shortest text that reads back as the value, or null for a value that is not finite
// (JSON has no infinity or NaN).
std::string json_number(double value);
std::string json_number(float value);

// XML character data or an attribute value: valid UTF-8, & < > " escaped, control
// characters (which XML does not allow) as blanks.
std::string xml_text(std::string_view text);

// The same inside an XML comment, which may not hold "--" either.
std::string xml_comment(std::string_view text);

}  // namespace velsa
