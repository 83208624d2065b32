#include "shell/languages.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::shell {
namespace {

bool all_of(std::string_view s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string language_tag(std::string_view name) {
  // language[_territory][.codeset][@modifier]: the codeset and the modifier say nothing about the language.
  name = name.substr(0, name.find_first_of(".@"));
  const auto sep = name.find('_');
  const std::string_view lang = name.substr(0, sep);
  const std::string_view region = sep == std::string_view::npos ? std::string_view{} : name.substr(sep + 1);
  if (lang.size() < 2 || lang.size() > 3 || !all_of(lang, std::isalpha)) return {};
  std::string tag;
  for (char c : lang) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool region_ok = (region.size() == 2 && all_of(region, std::isalpha)) ||
                         (region.size() == 3 && all_of(region, std::isdigit));
  if (region_ok) {
    tag += '-';
    for (char c : region) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return tag;
}

std::vector<std::string> language_tags(const std::vector<std::string>& names) {
  std::vector<std::string> tags;
  for (const auto& n : names) {
    auto tag = language_tag(n);
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace velmora::shell
