#include "tvlink/commands.hpp"

#include <cmath>

#include "bot/engine/market.hpp"
#include "bot/strategy/symbol_minimum.hpp"
#include "json/codec.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "tvlink/manager.hpp"
#include "util/text.hpp"

namespace velmora::tvlink::commands {
namespace {

using Account = membership::MembershipManager;

// The relay call with the session, on the manager's request client; its failure as the command's code.
template <class F>
auto relay_call(TvManager& mgr, Account& account, F f) {
  const std::string base = account.api_base();
  return api::with_session(account, [&](std::string_view token) { return f(mgr.client(), base, token); });
}

bool usable_price(const std::optional<double>& p) { return p && std::isfinite(*p) && *p > 0; }

std::string upper_trimmed(std::string_view text) {
  std::string s(text::trim_ws(text::to_valid_utf8(text)));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool online(const std::optional<std::string>& transport, std::optional<std::uint64_t> last_poll_at,
            std::uint64_t now_ms) {
  if (transport == "stream") return true;
  if (!last_poll_at) return false;
  // A clock before 1970 reads 0: the contact then counts as recent.
  if (now_ms == 0) return true;
  return (now_ms > *last_poll_at ? now_ms - *last_poll_at : 0) <= kOnlineWithinMs;
}

TvLinkStatus load_status(TvManager& mgr, Account& account, const platform::Clock& clock) {
  TvLinkStatus s;
  auto info = relay_call(mgr, account, api::get_info);
  if (info) {
    s.signed_in = true;
    s.server = *info;
    if (info->active)
      if (auto notice = relay_call(mgr, account, api::get_settings)) s.notice = *notice;
  } else {
    std::string code = api::error_code(info.error());
    s.signed_in = code != "tvSignedOut";
    if (s.signed_in) s.server_error = std::move(code);
  }
  const std::uint64_t now = clock.wall_ms();
  mgr.with_state([&](const TvLinkState& st) {
    s.prefs = Prefs{st.receive, st.execute};
    s.results = st.results;
    s.last_error = st.last_error;
    s.last_poll_at = st.last_poll_at;
    s.transport = st.transport;
    s.notice_touched = st.notify_touched;
    s.pending = st.pending.size();
    s.stream_error = st.stream_error;
    s.online = online(st.transport, st.last_poll_at, now);
  });
  return s;
}

TvLinkStatus tv_status(lib::App& app, TvManager& mgr, Account& account) {
  return load_status(mgr, account, app.clock());
}

std::vector<AlertResult> tv_results(lib::App& app) {
  const auto mgr = app.state<TvManager>();
  if (!mgr) return {};
  return mgr->with_state([](const TvLinkState& s) { return s.results; });
}

Result<api::WebhookInfo> tv_create_url(TvManager& mgr, Account& account) {
  auto url = relay_call(mgr, account, api::create_url);
  if (!url) return fail(api::error_code(url.error()));
  return std::move(*url);
}

Result<TvLinkStatus> tv_revoke(lib::App& app, TvManager& mgr, Account& account) {
  if (auto revoked = relay_call(mgr, account, api::revoke); !revoked) return fail(api::error_code(revoked.error()));
  return tv_status(app, mgr, account);
}

Result<TvLinkStatus> tv_set_prefs(lib::App& app, TvManager& mgr, Account& account, Prefs prefs) {
  // Executing alerts implies receiving them.
  mgr.with_state([&](TvLinkState& s) {
    s.receive = prefs.receive || prefs.execute;
    s.execute = prefs.execute;
  });
  if (auto saved = mgr.with_store(app); !saved) return fail(std::move(saved.error()));
  return tv_status(app, mgr, account);
}

Result<TvLinkStatus> tv_set_notice(lib::App& app, TvManager& mgr, Account& account, std::optional<bool> notify_offline,
                                   std::optional<std::uint32_t> offline_after_s) {
  auto patched = relay_call(mgr, account, [&](const platform::HttpClient& c, std::string_view base, std::string_view token) {
    return api::patch_settings(c, base, token, notify_offline, offline_after_s);
  });
  if (!patched) return fail(api::error_code(patched.error()));
  mgr.with_state([](TvLinkState& s) { s.notify_touched = true; });
  if (auto saved = mgr.with_store(app); !saved) return fail(std::move(saved.error()));
  return tv_status(app, mgr, account);
}

Result<TvLinkStatus> tv_send_test(lib::App& app, TvManager& mgr, Account& account) {
  if (auto sent = relay_call(mgr, account, api::send_test); !sent) return fail(api::error_code(sent.error()));
  if (mgr.link_wanted()) (void)mgr.poll_once(app);
  return tv_status(app, mgr, account);
}

SymbolLimits tv_symbol_minimum(lib::App& app, std::string_view symbol) {
  const auto checked = message::check_symbol(symbol);
  if (!checked) return SymbolLimits{upper_trimmed(symbol), "invalid", {}, {}, {}, {}};
  const std::string& normalised = checked->symbol;
  const auto rules = bot::strategy::commands::symbol_minimum(app, normalised);
  // Binance USD-M futures, whatever exchange a bot trades on.
  const auto price = bot::engine::current_price("binance", normalised, false, app);
  if (!rules || !usable_price(price))
    return SymbolLimits{normalised, "unavailable", usable_price(price) ? price : std::nullopt, {}, {}, {}};
  SymbolLimits l{normalised, "ok", price, rules->min_qty, rules->min_notional, std::nullopt};
  if (std::isfinite(rules->step_size) && rules->step_size > 0)
    l.min_usdt = minimum_order_value(*price, rules->step_size, rules->min_qty, rules->min_notional);
  return l;
}

void register_commands(lib::Dispatcher& t) {
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::managed;
  using lib::Run;
  using Mgr = std::shared_ptr<TvManager>;
  using Acc = std::shared_ptr<Account>;
  const auto mgr = [] { return managed<TvManager>("mgr"); };
  const auto account = [] { return managed<Account>("membership"); };

  t.add(command("tv_status", Run::task, [](lib::App& app, const Mgr& m, const Acc& a) { return tv_status(app, *m, *a); },
                app_handle(), mgr(), account()));
  t.add(command("tv_results", Run::at_once, [](lib::App& app) { return tv_results(app); }, app_handle()));
  t.add(command("tv_create_url", Run::task, [](const Mgr& m, const Acc& a) { return tv_create_url(*m, *a); }, mgr(),
                account()));
  t.add(command("tv_revoke", Run::task, [](lib::App& app, const Mgr& m, const Acc& a) { return tv_revoke(app, *m, *a); },
                app_handle(), mgr(), account()));
  t.add(command(
      "tv_set_prefs", Run::task,
      [](lib::App& app, const Mgr& m, const Acc& a, const Prefs& p) { return tv_set_prefs(app, *m, *a, p); },
      app_handle(), mgr(), account(), arg<Prefs>("prefs")));
  t.add(command(
      "tv_set_notice", Run::task,
      [](lib::App& app, const Mgr& m, const Acc& a, std::optional<bool> notify, std::optional<std::uint32_t> after) {
        return tv_set_notice(app, *m, *a, notify, after);
      },
      app_handle(), mgr(), account(), arg<std::optional<bool>>("notifyOffline"),
      arg<std::optional<std::uint32_t>>("offlineAfterS")));
  t.add(command("tv_send_test", Run::task,
                [](lib::App& app, const Mgr& m, const Acc& a) { return tv_send_test(app, *m, *a); }, app_handle(), mgr(),
                account()));
  t.add(command(
      "tv_symbol_minimum", Run::task,
      [](lib::App& app, const std::string& symbol) { return tv_symbol_minimum(app, symbol); }, app_handle(),
      arg<std::string>("symbol")));
}

}  // namespace velmora::tvlink::commands
