#pragma once
#include <string>
#include <string_view>

namespace velmora::store {

// One CSV cell of a text. A text that a spreadsheet would take for a formula (first character + - = @, tab or
// carriage return) gets an apostrophe in front; then a text holding a comma, double quote, CR or LF is quoted with
// its double quotes doubled.
std::string csv_cell(std::string_view text);
void append_csv_cell(std::string& out, std::string_view text);

}  // namespace velmora::store
