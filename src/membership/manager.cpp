#include "membership/manager.hpp"

#include <limits>

#include "app/env.hpp"
#include "membership/persisted.hpp"

namespace velmora::membership {

MembershipManager::MembershipManager(Options options)
    : api_base_(std::move(options.api_base)),
      store_(std::move(options.store)),
      clock_(options.clock ? *options.clock : platform::SystemClock::instance()),
      http_(std::move(options.http)) {}

std::shared_ptr<MembershipManager> MembershipManager::create(std::shared_ptr<platform::CredentialStore> store,
                                                             const platform::Clock& clock) {
  return std::make_shared<MembershipManager>(Options{.api_base = app::env::api_base(),
                                                     .store = std::move(store),
                                                     .clock = &clock});
}

std::optional<platform::SecretString> MembershipManager::access_token() const {
  std::lock_guard lk(mu_);
  if (!session_) return std::nullopt;
  return session_->access_token.clone();
}

bool MembershipManager::is_signed_in() const {
  std::lock_guard lk(mu_);
  return session_.has_value();
}

std::optional<Session> MembershipManager::session() const {
  std::lock_guard lk(mu_);
  if (!session_) return std::nullopt;
  return session_->clone();
}

MembershipStatus MembershipManager::status() const {
  std::lock_guard lk(mu_);
  return session_ ? MembershipStatus::of(session_->user) : MembershipStatus::signed_out();
}

std::optional<platform::SecretString> MembershipManager::valid_access_token() {
  platform::SecretString access, refresh;
  bool due = false;
  {
    std::lock_guard lk(mu_);
    if (!session_) return std::nullopt;
    access = session_->access_token.clone();
    refresh = session_->refresh_token.clone();
    if (session_->expires_at) {
      const std::uint64_t now = clock_.mono_ms();
      const std::uint64_t horizon =
          now > std::numeric_limits<std::uint64_t>::max() - kRenewAheadMs ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now + kRenewAheadMs;
      due = *session_->expires_at <= horizon;
    }
  }
  if (!due) return access;
  auto result = refresh_session(refresh.view());
  if (auto* token = std::get_if<platform::SecretString>(&result)) return std::move(*token);
  if (std::holds_alternative<SessionEnded>(result)) return std::nullopt;
  // The old token may still be accepted; a signed-out user gets none.
  return access_token();
}

RefreshResult MembershipManager::refresh_session(std::string_view expected) {
  std::lock_guard refreshing(refresh_lock_);
  {
    std::lock_guard lk(mu_);
    if (!session_) return SessionEnded{};
    // Renewed by another caller, or replaced by a sign-in, while this one waited.
    if (session_->refresh_token != expected) return session_->access_token.clone();
  }

  platform::SecretString sent(expected);
  bool retried = false;
  for (;;) {
    auto outcome = client::post_refresh(http_, api_base_, sent.view());

    if (auto* tokens = std::get_if<TokenResponse>(&outcome)) {
      std::optional<PersistedSession> persisted;
      {
        std::lock_guard lk(mu_);
        if (session_ && session_->refresh_token == expected) {
          session_->access_token = tokens->access_token.clone();
          session_->refresh_token = tokens->refresh_token.clone();
          session_->expires_at = expiry_from_now(tokens->expires_in, clock_);
          persisted = PersistedSession::make(tokens->refresh_token.view(), session_->user);
        }
      }
      // Signed out or signed in anew meanwhile: the newer state wins and nothing is written.
      if (!persisted) return SessionEnded{};
      {
        // A sign-out or sign-in after the update above must not be overwritten by this older copy.
        std::lock_guard st(store_mu_);
        bool current;
        {
          std::lock_guard lk(mu_);
          current = session_ && session_->refresh_token == persisted->refresh_token;
        }
        if (current) save_session(*store_, *persisted);
      }
      return std::move(tokens->access_token);
    }

    if (auto* failed = std::get_if<client::Failed>(&outcome)) return std::move(*failed);

    // Rejected. Another process or an earlier run may have stored a newer token: try it once.
    auto stored = load_session(*store_);
    if (stored && stored->refresh_token != sent && !retried) {
      sent = std::move(stored->refresh_token);
      retried = true;
      continue;
    }
    bool removed = false;
    {
      std::lock_guard lk(mu_);
      if (session_ && session_->refresh_token == expected) {
        session_.reset();
        removed = true;
      }
    }
    if (removed) delete_if_holds(sent.view());
    return SessionEnded{};
  }
}

bool MembershipManager::refresh_after_rejection(std::string_view rejected) {
  platform::SecretString refresh;
  {
    std::lock_guard lk(mu_);
    if (!session_) return false;
    if (session_->access_token != rejected) return true;
    refresh = session_->refresh_token.clone();
  }
  return std::holds_alternative<platform::SecretString>(refresh_session(refresh.view()));
}

void MembershipManager::sign_out() {
  {
    std::lock_guard lk(mu_);
    session_.reset();
  }
  std::lock_guard st(store_mu_);
  delete_session(*store_);
}

Result<MembershipStatus> MembershipManager::sign_in(std::string_view email, std::string_view password) {
  auto reply = client::login(http_, api_base_, email, password);
  if (!reply) return fail(std::move(reply.error()));
  Session fresh{std::move(reply->access_token), reply->refresh_token.clone(), reply->user,
                expiry_from_now(reply->expires_in, clock_)};
  std::lock_guard st(store_mu_);
  // A failed write is not reported: the session then lives in memory only.
  save_session(*store_, PersistedSession::make(reply->refresh_token.view(), reply->user));
  std::lock_guard lk(mu_);
  session_ = std::move(fresh);
  return MembershipStatus::of(session_->user);
}

MembershipStatus MembershipManager::restore() {
  std::lock_guard refreshing(refresh_lock_);
  if (is_signed_in()) return status();
  auto stored = load_session(*store_);
  if (!stored) return status();

  auto outcome = client::post_refresh(http_, api_base_, stored->refresh_token.view());
  if (std::holds_alternative<client::Rejected>(outcome)) {
    delete_if_holds(stored->refresh_token.view());
    return status();
  }
  // Unreachable or an odd reply: the stored session stays for a later restore.
  if (std::holds_alternative<client::Failed>(outcome)) return status();

  auto& tokens = std::get<TokenResponse>(outcome);
  // Written at once, so that the rotated token is not lost if the lookup below never returns.
  save(PersistedSession::make(tokens.refresh_token.view(), stored->user()));
  AuthUser user;
  if (auto account = client::fetch_account(http_, api_base_, tokens.access_token.view())) {
    user = std::move(*account);
  } else {
    user = stored->user();
    user.role.clear();
  }
  save(PersistedSession::make(tokens.refresh_token.view(), user));

  Session restored{std::move(tokens.access_token), std::move(tokens.refresh_token), std::move(user),
                   expiry_from_now(tokens.expires_in, clock_)};
  std::lock_guard lk(mu_);
  session_ = std::move(restored);
  return MembershipStatus::of(session_->user);
}

void MembershipManager::save(const PersistedSession& persisted) {
  std::lock_guard st(store_mu_);
  save_session(*store_, persisted);
}

void MembershipManager::delete_if_holds(std::string_view refresh_token) {
  std::lock_guard st(store_mu_);
  auto stored = load_session(*store_);
  if (stored && stored->refresh_token == refresh_token) delete_session(*store_);
}

}  // namespace velmora::membership
