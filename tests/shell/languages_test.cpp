#include "shell/languages.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(DesktopLanguages, LocaleNamesBecomeTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"tr_TR.UTF-8", "tr-TR"}, {"pt_BR@euro", "pt-BR"}, {"pt_BR.utf8@euro", "pt-BR"}, {"ru", "ru"},
      {"es_419.UTF-8", "es-419"}, {"EN_us", "en-US"},   {"sr_RS@latin", "sr-RS"},     {"C", ""},
      {"POSIX", ""},             {"C.UTF-8", ""},       {"", ""},                     {"tr_TR_x", "tr"},
      {"fil_PH", "fil-PH"},      {"english", ""},       {"t1_TR", ""},
  };
  for (const auto& [name, tag] : cases) EXPECT_EQ(language_tag(name), tag) << name;
}

TEST(DesktopLanguages, KeepsTheDesktopOrderWithoutRepeats) {
  // What GLib reports for LANGUAGE=tr:en and LANG=tr_TR.UTF-8.
  EXPECT_EQ(language_tags({"tr_TR.UTF-8", "tr_TR", "tr.UTF-8", "tr", "en", "C"}),
            (std::vector<std::string>{"tr-TR", "tr", "en"}));
  EXPECT_TRUE(language_tags({"C", "POSIX"}).empty());
}

}  // namespace
}  // namespace velmora::shell
