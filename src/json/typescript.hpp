#pragma once
// The front end's types, written as TypeScript from the shapes of the declared records.
//
// Every definition gets its written form under its own name: members the writer may leave out are optional,
// members never written are absent. A record that arguments carry gets a second, read form (<Name>In) where
// the reader takes less than the writer gives: defaulted members optional, members read but never written
// present. Enums are unions of their names, tagged variants unions of one object type per tag.
#include <map>
#include <set>
#include <string>

#include "json/shape.hpp"

namespace velmora::json::shape {

class TypeScript {
 public:
  explicit TypeScript(const Registry& reg);

  // The type as the writer gives it, and as the reader takes it.
  std::string written(const Type& t);
  std::string read(const Type& t);

  // The declarations of every definition, written forms and the read forms asked for so far, sorted by name.
  std::string declarations();

 private:
  bool read_differs(const std::string& key);
  bool read_differs(const Type& t);
  std::string expression(const Type& t, bool reading);
  std::string members(const std::vector<Member>& ms, bool reading);
  std::string declaration(const std::string& key, bool reading);

  const Registry& reg_;
  std::map<std::string, std::string> names_;
  std::map<std::string, bool> differs_;  // by key; false while being decided (a record holding itself)
  std::map<std::string, std::string> read_text_;  // read forms, by key, once asked for
};

}  // namespace velmora::json::shape
