/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. get, set and
 * remove pass the same schema and the same "service" and "username" attributes, so what set stores
 * is what the other two find. Errors come back as the credential-store code, a "|" and a reason.
 * secret_service_reachable asks the session bus separately whether anyone provides the service.
 */
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"
#include "util/text.hpp"

namespace velmora::platform {
namespace {

// The generic schema that secret-tool and other clients use too, matched by attributes only.
const SecretSchema* schema() {
  // Static, so the returned pointer stays valid after the call. The null name ends the attribute
  // list.
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

std::unexpected<Error> failed(std::string_view why) {
  return fail(std::string(kCredentialStoreFailed) + "|" + std::string(why));
}

// Takes ownership of err; its message is copied into the result before the error is freed.
std::unexpected<Error> failed(GError* err) {
  auto out = failed(err->message ? err->message : "unknown error");
  g_error_free(err);
  return out;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

Result<std::optional<SecretString>> SecretServiceStore::get(std::string_view entry) {
  const std::string user(entry);
  GError* err = nullptr;
  // Non-pageable memory, wiped again by secret_password_free.
  gchar* text = secret_password_lookup_nonpageable_sync(schema(), nullptr, &err, "service", service_.c_str(),
                                                        "username", user.c_str(), nullptr);
  if (err) {
    if (text) secret_password_free(text);
    return failed(err);
  }
  // Null without an error means no such entry, which is a success holding an empty optional.
  if (!text) return std::optional<SecretString>();
  SecretString value{std::string_view(text)};
  // Freed before the text check, so both ways out below have released libsecret's copy.
  secret_password_free(text);
  if (!text::is_valid_utf8(value.view())) return failed("entry is not text");
  return std::optional<SecretString>(std::move(value));
}

Status SecretServiceStore::set(std::string_view entry, const SecretString& value) {
  // The value goes to libsecret as a C string, which would end at the first NUL: "ab", NUL, "cd"
  // would be stored as "ab".
  if (value.view().find('\0') != std::string_view::npos) return failed("entry text holds a NUL character");
  const std::string user(entry);
  const std::string label = service_ + " " + user;
  GError* err = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &err, "service", service_.c_str(), "username",
                                                 user.c_str(), nullptr);
  if (err) return failed(err);
  if (!ok) return failed("the store refused the entry");
  return {};
}

Status SecretServiceStore::remove(std::string_view entry) {
  const std::string user(entry);
  GError* err = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "username", user.c_str(),
                             nullptr);
  if (err) return failed(err);
  return {};
}

bool secret_service_reachable() {
  // Without an address GLib may try to find or start a bus by itself, so the answer is given
  // before it is asked.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  // NameHasOwner only reports a current owner and does not start the service. The wait is limited
  // to 2000 ms, and a failed call leaves owned FALSE.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&err);
  // The session connection is shared within the process; this drops only the reference obtained
  // above.
  g_object_unref(bus);
  return owned;
}

}  // namespace velmora::platform
