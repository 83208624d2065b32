// The one copy of the market trend that every widget reads: answered from memory while younger than 15 min,
// and one request shared by all callers that ask while it is on its way.
import { useEffect, useState } from 'react';
import * as cmd from '../lib/commands';
import type { MarketTrend } from '../lib/commands';

export const TREND_FRESH_MS = 900_000;

export function trendCache(fetch: () => Promise<MarketTrend>, clock: () => number = Date.now) {
  let copy: MarketTrend | null = null;
  let pending: Promise<MarketTrend> | null = null;
  return {
    read(): Promise<MarketTrend> {
      if (copy && clock() - copy.checkedAtMs < TREND_FRESH_MS) return Promise.resolve(copy);
      pending ??= fetch()
        .then((v) => {
          copy = v;
          return v;
        })
        .finally(() => {
          pending = null;
        });
      return pending;
    },
    latest: (): MarketTrend | null => copy,
  };
}

const shared = trendCache(cmd.market_trend);

/** The trend for a widget, asked at mount and every 15 min; failures keep the last copy. */
export function useMarketTrendState(): { trend: MarketTrend | null; error: unknown } {
  const [state, setState] = useState<{ trend: MarketTrend | null; error: unknown }>({ trend: shared.latest(), error: null });
  useEffect(() => {
    let alive = true;
    const ask = () =>
      shared.read().then(
        (v) => alive && setState({ trend: v, error: null }),
        (e) => alive && setState((s) => ({ trend: s.trend, error: e ?? 'trendUnavailable' })),
      );
    void ask();
    const id = setInterval(ask, TREND_FRESH_MS);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, []);
  return state;
}

export const useMarketTrend = (): MarketTrend | null => useMarketTrendState().trend;

/** A trend against the bot's side: down for a long-only bot, up for a short-only one. */
export function trendMismatch(trend: MarketTrend | null, long: boolean, short: boolean): 'longInDown' | 'shortInUp' | null {
  if (!trend) return null;
  if (trend.state === 'down' && long && !short) return 'longInDown';
  if (trend.state === 'up' && short && !long) return 'shortInUp';
  return null;
}
