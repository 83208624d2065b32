#include "tvlink/records.hpp"

namespace velmora::json {

Result<tvlink::Opens> Codec<tvlink::Opens>::read_in(In in) {
  if (in.kind() != Kind::Array) return invalid_type(in, "a tuple of size 2");
  if (in.size() != 2) return detail::invalid_length(in, in.size(), "a tuple of size 2");
  auto day = Codec<std::uint64_t>::read_in(in.element(0));
  if (!day) return std::unexpected(std::move(day.error()));
  auto count = Codec<std::uint32_t>::read_in(in.element(1));
  if (!count) return std::unexpected(std::move(count.error()));
  return tvlink::Opens{*day, *count};
}

Value Codec<tvlink::Opens>::write(const tvlink::Opens& o) {
  Value a = Value::array();
  a.push_back(o.first);
  a.push_back(o.second);
  return a;
}

}  // namespace velmora::json
