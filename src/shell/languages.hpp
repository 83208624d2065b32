#pragma once
// The desktop's languages for the page. WebKitGTK does not pass LANGUAGE/LANG on to the page by itself, so the
// shell turns the locale names it reads from the environment into language tags and hands them over.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// "tr_TR.UTF-8" → "tr-TR", "pt_BR@euro" → "pt-BR", "de" → "de"; "C", "POSIX" and anything that is not a
// language name give "".
std::string language_tag(std::string_view locale_name);

// The tags of the names in order, without blanks or repeats.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace velmora::shell
