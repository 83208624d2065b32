#include "vault/credential.hpp"

#include <openssl/crypto.h>

#include <charconv>

#include "json/node.hpp"
#include "json/secret.hpp"
#include "util/text.hpp"

namespace velmora::vault {

ExchangeCredential ExchangeCredential::clone() const {
  ExchangeCredential c;
  c.exchange_id = exchange_id;
  c.label = label;
  c.api_key = api_key.clone();
  c.api_secret = api_secret.clone();
  if (passphrase) c.passphrase = passphrase->clone();
  c.permission = permission;
  c.added_at = added_at;
  c.updated_at = updated_at;
  c.key_type = key_type;
  c.exchange_created_at = exchange_created_at;
  c.ip_restricted = ip_restricted;
  return c;
}

namespace {

void wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// The codec's Value holds the secrets in ordinary strings; they are wiped before it goes.
void wipe(json::Value& v) {
  if (v.is_string()) {
    wipe(v.get_ref<std::string&>());
  } else if (v.is_array() || v.is_object()) {
    for (auto& e : v) wipe(e);
  }
}

// Compact JSON, written byte by byte into wiping memory, for the kinds a credential list holds.
bool write_compact(const json::Value& v, platform::SecretBytes& out) {
  switch (v.type()) {
    case json::Value::value_t::null:
      out.append("null");
      return true;
    case json::Value::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return true;
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_integer: {
      char buf[24];
      const auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                                            : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return true;
    }
    case json::Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!text::is_valid_utf8(s)) return false;
      json::append_quoted(out, s);
      return true;
    }
    case json::Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_compact(e, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case json::Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_compact(json::Value(k), out)) return false;
        out.push_back(':');
        if (!write_compact(e, out)) return false;
      }
      out.push_back('}');
      return true;
    }
    default:
      return false;  // no other kind occurs in a credential
  }
}

}  // namespace

Result<platform::SecretBytes> serialize_credentials(const std::vector<ExchangeCredential>& list) {
  json::Value value = json::Codec<std::vector<ExchangeCredential>>::write(list);
  platform::SecretBytes out;
  out.reserve(256 * list.size() + 2);
  const bool ok = write_compact(value, out);
  wipe(value);
  if (!ok) return fail("vaultSerializeFailed");
  return out;
}

std::optional<std::vector<ExchangeCredential>> parse_credentials(std::string_view plaintext) {
  json::WipedNode tree;
  if (!json::parse_node_into(plaintext, tree.node)) return std::nullopt;
  for (const auto& item : tree.node.items)
    if (item.kind != json::Kind::Object) return std::nullopt;  // records are objects here, never the array form
  auto list = json::Codec<std::vector<ExchangeCredential>>::read_in(json::In(tree.node));
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace velmora::vault
