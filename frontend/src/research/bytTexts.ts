// Texts of the briefing's reason codes, explanation codes and veto bar, with the English sentences of older
// documents mapped back to their codes. Pure: the caller passes the lookup, the locale and the clock.
import { formatNumber, formatPercent, formatWhen } from '../i18n/format';
import type { Values } from '../i18n/core';

export interface TextEnv {
  t: (key: string, values?: Values) => string;
  exists: (key: string) => boolean;
  locale: string;
  now: number;
}

type Args = Record<string, unknown>;
type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const codeLike = (c: string) => /^[A-Za-z0-9_]+$/.test(c);
const timePrefix = /^\d{4}-\d{2}-\d{2}T/;

/** A time member as milliseconds, or null when it does not parse. */
export function parseTime(v: unknown): number | null {
  if (typeof v !== 'string' || !timePrefix.test(v)) return null;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? ms : null;
}

export function formatArg(v: unknown, env: TextEnv): string | number | null | undefined {
  if (Array.isArray(v)) return v.map((x) => String(formatArg(x, env) ?? '')).join(', ');
  if (typeof v === 'number') return formatNumber(v, env.locale, { maximumFractionDigits: 2 });
  if (typeof v === 'string' && timePrefix.test(v)) return formatWhen(parseTime(v), env.locale, env.now);
  if (typeof v === 'string' || v === null || v === undefined) return v;
  return String(v);
}

function formatArgs(args: unknown, env: TextEnv): Values {
  const out: Values = {};
  if (isObject(args)) for (const [k, v] of Object.entries(args)) out[k] = formatArg(v, env);
  return out;
}

// [code, exact text] or [code, pattern, group names; "#" marks a number, "," a channel list]
type Legacy = readonly [string, string] | readonly [string, RegExp, (readonly string[])?];

const legacyReasons: readonly Legacy[] = [
  ['not_wired', / service not wired$/],
  ['store_unavailable', / store unavailable$/],
  ['macro_warming_up', 'btcmacro warming up or failing'],
  ['macro_stale', /^btcmacro state is (?:stale|\S+ old \(limit \S+\))$/],
  ['range_high_low_missing', '24h ticker high/low missing'],
  ['tessary_not_configured', 'Tessary not configured (TESSARY_URL)'],
  ['tessary_candles_unavailable', 'Tessary daily candles unavailable'],
  ['tessary_too_few_candles', /^Tessary returned (\d+) closed daily candles; ATR\(14\) needs (\d+)$/, ['#got', '#need']],
  ['funding_unavailable', 'Tessary funding snapshot unavailable'],
  ['funding_stale', 'Tessary funding snapshot is stale'],
  ['funding_no_rows', 'Tessary funding snapshot has no BTCUSDT or ETHUSDT row'],
  ['funding_partial', 'one of BTCUSDT/ETHUSDT missing from the Tessary snapshot'],
  ['chart_no_successful_read', 'no successful chart read stored'],
  ['chart_read_too_old', /^no successful chart read in the last (\d+) h \(newest (\S+)\)$/, ['#max_age_h', 'newest']],
  ['ghost_path_not_configured', 'ghost track path not configured (VELM_GHOST_JSON)'],
  ['ghost_file_not_found', /^ghost track file not found/],
  ['ghost_file_unreadable', 'ghost track file unreadable'],
  ['ghost_invalid_json', 'ghost track file is not valid JSON'],
  ['ghost_version_unknown', /^ghost track version (-?\d+) not understood/, ['#version']],
  ['ghost_no_updated_at', 'ghost track file has no updated_at'],
  ['ghost_stale', /^ghost track last updated (\S+), more than (\d+) h ago$/, ['updated_at', '#max_age_h']],
  ['ghost_no_templates', 'ghost track file lists none of the twelve templates'],
  ['ghost_younger_than_min', /^forward track younger than its (\d+)-day minimum/, ['#min_days']],
  ['farm_not_started', /^the bot farm has not started/],
  ['farm_unreadable', 'farm export unreadable'],
  ['farm_invalid_json', 'farm export is not valid JSON'],
  ['farm_schema_unknown', /^farm export schema "(.*)" not understood/, ['schema']],
  ['farm_no_generated_at', 'farm export has no valid generated_at'],
  ['farm_stale', /^farm export last written (\S+), more than (\d+) min ago/, ['written_at', '#max_age_min']],
  ['farm_gate_not_passed', /^the farm's pre-registered ranking gate is not passed yet/],
  ['similar_days_not_computed_v1', /^Not computed\. The lab figures are per bot-month/],
  ['news_collector_off', 'news collector is switched off'],
  ['news_no_digest', 'no digest stored yet'],
  ['news_digest_failed', /^the latest digest run produced no summary \(status (.*)\)$/, ['status']],
  ['news_digest_old', /^the latest digest is older than (\d+) h$/, ['#max_age_h']],
  ['news_no_showable_line', 'the latest digest has no line that can be shown'],
  ['impact_job_off', 'news impact job is switched off'],
  ['impact_not_run', 'news impact has not run yet'],
  ['impact_stale', /^news impact summary is older than (\d+) h$/, ['#max_age_h']],
  ['impact_no_line_to_match', 'no digest line to match'],
  ['impact_price_wrap_not_measured', /^Headlines that describe a price move already made/],
  ['impact_type_not_in_summary', 'type not in the stored summary'],
  ['impact_no_horizon', 'no horizon stored'],
  ['listings_collector_off', 'listings collector is switched off'],
  ['listings_no_channel_read', 'no exchange channel has been read successfully yet'],
  ['listings_channels_never_read', /^never read successfully, so absent here: (.+)$/, [',channels']],
  ['listings_channel_failed', /^at least one exchange channel failed its last run/],
  ['reaction_listing_cancelled', 'listing cancelled'],
  ['reaction_no_venue_candles', /^Tessary has no (\S+) candles$/, ['exchange']],
  ['reaction_tokenized_spot', /^tokenized-security spot pairs are not in Tessary/],
  ['reaction_no_usd_pair', 'no USDT/USDC/USD1 pair stated'],
  ['reaction_market_no_klines', /^market (\S+) has no Tessary klines$/, ['market']],
  ['reaction_no_listing_time', 'no listing time stated in the announcement'],
  ['reaction_tessary_not_set', 'TESSARY_URL not set'],
  ['reaction_symbol_unknown', /^(\S+) not known to Binance (\S+) via Tessary$/, ['symbol', 'market']],
  ['reaction_traded_before_listing', /^(\S+) traded before the stated listing time/, ['symbol']],
  ['reaction_no_candle_15m', 'no candle within 15 min of the stated listing time'],
  ['reaction_no_candle_yet', 'no candle yet within 15 min of the stated listing time'],
  ['reaction_tessary_error', /^tessary: /],
  ['reaction_candles_missing', 'candles missing at every horizon'],
  ['reaction_some_horizons_missing', 'some horizons had no candle'],
  ['farm_rank_days_below_min', /^([0-9.]+) of ([0-9.]+) days since T0$/, ['#days', '#min_days']],
  ['farm_rank_data_gap', /^a data gap of (\d+) h/, ['#hours']],
  ['farm_rank_engine_check_pending', /^engine-vs-simulator check/],
  ['farm_rank_mixed_engines', /more than one engine fingerprint/],
  ['farm_rank_too_few_units', /^(\d+) unit\(s\) meet the closed-cycle minimum/, ['#units']],
];

/** The code and named arguments of an older document's English reason sentence; "unknown" when none fits. */
export function legacyReason(sentence: string): { code: string; args: Args } {
  const text = sentence.trim();
  for (const [code, test, names] of legacyReasons) {
    if (typeof test === 'string') {
      if (text === test) return { code, args: {} };
      continue;
    }
    const m = test.exec(text);
    if (!m) continue;
    const args: Args = {};
    (names ?? []).forEach((n, i) => {
      const g = m[i + 1] ?? '';
      if (n.startsWith('#')) args[n.slice(1)] = Number(g);
      else if (n.startsWith(',')) args[n.slice(1)] = g.split(/,\s*/);
      else args[n] = g;
    });
    return { code, args };
  }
  return { code: 'unknown', args: {} };
}

/** The text of a reason code with its arguments; an unknown code gives the unknown-reason text. */
export function reasonCodeText(code: string, args: unknown, env: TextEnv): string {
  const key = `byt.reason.${code}`;
  if (code === 'unknown' || !codeLike(code) || !env.exists(key)) return env.t('byt.reason.unknown');
  return env.t(key, formatArgs(args, env));
}

export function briefingReasonText(leaf: unknown, env: TextEnv): string | null {
  if (!isObject(leaf)) return null;
  const code = str(leaf.reason_code);
  if (code) return reasonCodeText(code, leaf.reason_args, env);
  const reason = str(leaf.reason);
  if (reason) {
    const legacy = legacyReason(reason);
    return reasonCodeText(legacy.code, legacy.args, env);
  }
  return null;
}

const explanationCodes = new Set([
  'fixed_template_order_v1', 'partial_month_open_v1', 'alt_long_guard_v1', 'btcd_shield_48h_v1', 'ema9_21_48h_v1',
  'atr14_1h_over_1_5pct_v1', 'atr14_1d_closed_v1', 'ghost_botsim_forward_v1', 'farm_paper_simulated_v1',
  'farm_funding_settled_v1', 'farm_funding_not_charged_v1', 'news_third_party_v1', 'news_impact_v1', 'listings_v1',
  'listing_reaction_1m_v1', 'chart_info_only_bar_not_met', 'chart_bar_met', 'chart_info_only_bar_open',
  'farm_signal_bots_paper_v1', 'news_machine_translated_v1', 'news_newer_run_failed_v1', 'rs96_falling_knife_v1',
  'rs96_falling_knife_v2', 'proven_majors_v1', 'top30_worst_bot_v1', 'byt_disclosure_v1',
]);

const legacyExplanations: ReadonlyMap<string, string> = new Map([
  ['Templates are listed in fixed T01..T12 order in every source and never sorted by a result.', 'fixed_template_order_v1'],
  ["The October re-run added a partial month in which every deal was still open and the mean was negative, so 'every test month positive' did not hold; the checks are read again on a full month.", 'partial_month_open_v1'],
  ['New alt long signals are not published while the trusted BTC read has trend_state down together with one of: a 24h pulse at the low extreme, rising BTC dominance, alt_long_risk >= 0.60, trend_strength >= 0.35; after such a read the block holds for the sticky window unless trend_state turns up. Read here without changing it.', 'alt_long_guard_v1'],
  ['trend code of the math-core BTCD shield on 48 BTCUSDT 1h candles', 'btcd_shield_48h_v1'],
  ['EMA9 vs EMA21 on 48 BTCUSDT 1h candles; flat inside a 0.3% band', 'ema9_21_48h_v1'],
  ['ATR(14) on BTCUSDT 1h over the mean close; high above 1.5%', 'atr14_1h_over_1_5pct_v1'],
  ['mean true range of the last 14 closed daily candles; pct of the last close', 'atr14_1d_closed_v1'],
  ['Lab simulator (botsim) forward from T0, template parameters as the Presets; budget 1000 per bot, 1x, monthly universes; open cycles marked at the last close; fees 0.05% + 0.02% slippage per market order, funding included.', 'ghost_botsim_forward_v1'],
  ['Paper trading with simulated fills on the Velmora engine. Not live results: real fills, slippage, fees and outages differ, and are expected to be worse.', 'farm_paper_simulated_v1'],
  ['Futures DCA/Grid cycles are charged settled funding from Tessary.', 'farm_funding_settled_v1'],
  ['Third-party reporting, not a Ostrel measurement. It is not used in any signal, veto or win rate.', 'news_third_party_v1'],
  ["Measured history after past news, not a forecast. Each figure is BTC spot's move after past stories of one type, set against the same hours of the day in the same window. Headlines are typed by fixed keyword rules; price-wrap headlines written after a move are counted but never measured. Not used in any signal, veto or win rate.", 'news_impact_v1'],
  ["Listing times and pairs are the exchanges' own announcements, linked. Reactions are measured from Tessary candles where they exist; no data is shown as no data. Not a signal.", 'listings_v1'],
  ["ref = open of the first 1-minute candle at or after the stated listing time (first trade); ret_h = close of the 1-minute candle ending ref+h / ref - 1. Binance spot and USDT-M perps only (Tessary has no other venue's candles).", 'listing_reaction_1m_v1'],
  ['Information only: the read is not wired into any veto because its pre-registered bar was not met.', 'chart_info_only_bar_not_met'],
  ['The read met its pre-registered bar; see bar.verdict.', 'chart_bar_met'],
  ["Information only: the read's pre-registered bar is still open.", 'chart_info_only_bar_open'],
]);

/** The explanation code of a code member and an older text member; null when both are absent. */
export function explanationCode(code: unknown, text: unknown): string | null {
  const c = str(code);
  if (c) return c;
  if (typeof text !== 'string') return null;
  const collapsed = text.replace(/\s+/g, ' ').trim();
  if (collapsed === '') return null;
  if (collapsed.startsWith('Futures DCA/Grid funding is NOT charged')) return 'farm_funding_not_charged_v1';
  return legacyExplanations.get(collapsed) ?? 'unknown';
}

export function briefingExplanation(code: unknown, text: unknown, env: TextEnv, args?: Values): string | null {
  const c = explanationCode(code, text);
  if (c === null) return null;
  return explanationCodes.has(c) ? env.t(`byt.text.${c}`, args) : env.t('byt.text.unknown');
}

const barPatterns: readonly [string, RegExp][] = [
  ['veto_bar_not_met', /^Veto bar not met: ([0-9.]+)% at n=(\d+) \(needed ([0-9.]+)% and \+([0-9.]+) pp/],
  ['veto_bar_met', /^Veto bar met: ([0-9.]+)% at n=(\d+) \(\+(-?[0-9.]+) pp over rules, \+(-?[0-9.]+) pp over persistence\)/],
  ['veto_bar_open', /^Veto bar open: (\d+) of (\d+) graded/],
];
const barStatusCodes: Record<string, string> = {
  open: 'veto_bar_open', met: 'veto_bar_met', not_met: 'veto_bar_not_met', unavailable: 'veto_bar_unavailable',
};

export function vetoBarText(bar: unknown, env: TextEnv): string {
  const b = isObject(bar) ? bar : {};
  let code = str(b.code);
  let g: number[] = [];
  if (!code) {
    const verdict = typeof b.verdict === 'string' ? b.verdict : '';
    for (const [c, re] of barPatterns) {
      const m = re.exec(verdict);
      if (m) {
        code = c;
        g = m.slice(1).map(Number);
        break;
      }
    }
  }
  if (!code) code = barStatusCodes[typeof b.status === 'string' ? b.status : ''] ?? 'unknown';
  const loc = env.locale;
  const count = (x: number | undefined) => formatNumber(x, loc, { maximumFractionDigits: 0 });
  const pct = (x: number | undefined) => formatPercent(x, loc, 1);
  const signed = (x: number | undefined) => formatNumber(x, loc, { maximumFractionDigits: 1, signDisplay: 'exceptZero' });
  switch (code) {
    case 'veto_bar_not_met': {
      const hit = g[0] ?? num(b.hit_pct);
      if (hit === undefined) return env.t('byt.bar.notMetNoFigure', { n: count(num(b.min_n)) });
      const needed = g[2] ?? num(b.needed_pct) ?? 60;
      return env.t('byt.bar.notMet', {
        hit: pct(hit),
        n: count(g[1] ?? num(b.graded_n)),
        needed: formatPercent(needed, loc, Number.isInteger(needed) ? 0 : 1),
        margin: formatNumber(g[3] ?? num(b.margin_pp) ?? 5, loc, { maximumFractionDigits: 1 }),
      });
    }
    case 'veto_bar_met': {
      const hit = g[0] ?? num(b.hit_pct);
      if (hit === undefined) return env.t('byt.bar.metNoFigure', { n: count(num(b.graded_n) ?? num(b.min_n)) });
      return env.t('byt.bar.met', {
        hit: pct(hit),
        n: count(g[1] ?? num(b.graded_n)),
        rule: signed(g[2] ?? num(b.margin_rule_pp)),
        persist: signed(g[3] ?? num(b.margin_persist_pp)),
      });
    }
    case 'veto_bar_open':
      return env.t('byt.bar.open', { graded: count(g[0] ?? num(b.graded_n)), min: count(g[1] ?? num(b.min_n)) });
    case 'veto_bar_unavailable':
      return env.t('byt.bar.unavailable');
    default:
      return env.t('byt.text.unknown');
  }
}

/** The text of a failed briefing call ("code" or "code|detail"). */
export function bytErrorText(error: string, env: Pick<TextEnv, 't' | 'exists'>): string {
  const bar = error.indexOf('|');
  const code = (bar < 0 ? error : error.slice(0, bar)).trim();
  const detail = bar < 0 ? '' : error.slice(bar + 1).trim();
  const key = `byt.errors.${code}`;
  return codeLike(code) && env.exists(key) ? env.t(key, { detail }) : env.t('byt.errors.unknown');
}
