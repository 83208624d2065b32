#include "lib/contract.hpp"

#include <gtest/gtest.h>

#include "fakes/temp_dir.hpp"
#include "platform/credential_store.hpp"

namespace velmora::lib {
namespace {

TEST(Contract, EachCommandMapsItsArgumentsAndItsReply) {
  fakes::TempDir dir;
  App app(AppOptions{.data_dir = dir.path(), .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  Dispatcher table(app);
  table.add(command("a_list", Run::at_once,
                    [](const std::string&, std::optional<std::uint32_t>) { return std::vector<std::string>{}; },
                    arg<std::string>("id"), arg<std::optional<std::uint32_t>>("limit")));
  table.add(command("b_done", Run::task, [](App&) { return Status{}; }, app_handle()));
  table.add(command("c_maybe", Run::at_once, []() -> Result<std::optional<double>> { return std::nullopt; }));
  table.add(command("d_raw", Run::at_once, [](const json::Value&) {}, arg<json::Value>("value")));
  const std::string text = contract_module(table);
  const std::string map =
      "export interface Commands {\n"
      "  a_list: { args: { id: string; limit?: number | null }; reply: string[] };\n"
      "  b_done: { args: Record<string, never>; reply: null };\n"
      "  c_maybe: { args: Record<string, never>; reply: number | null };\n"
      "  d_raw: { args: { value: unknown }; reply: null };\n"
      "}\n";
  ASSERT_GE(text.size(), map.size());
  EXPECT_EQ(text.substr(text.size() - map.size()), map);
}

}  // namespace
}  // namespace velmora::lib
