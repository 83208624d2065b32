// The one copy of the market trend that every widget reads: answered from memory while younger than 15 min,
// and one request shared by all callers that ask while it is on its way.
import { useEffect, useState } from 'react';
import * as cmd from '../lib/commands';
import type { MarketTrend } from '../lib/commands';
import { readSlice } from '../desk/modules';

export const TREND_FRESH_MS = 900_000;

export function trendCache(fetch: () => Promise<MarketTrend | null>, clock: () => number = Date.now) {
  let copy: { at: number; value: MarketTrend } | null = null;
  let pending: Promise<MarketTrend | null> | null = null;
  return {
    read(): Promise<MarketTrend | null> {
      if (copy && clock() - copy.at < TREND_FRESH_MS) return Promise.resolve(copy.value);
      pending ??= fetch()
        .then((v) => {
          if (v) copy = { at: clock(), value: v };
          return v ?? copy?.value ?? null;
        })
        .finally(() => {
          pending = null;
        });
      return pending;
    },
    latest: (): MarketTrend | null => copy?.value ?? null,
  };
}

const shared = trendCache(() => readSlice('trend', cmd.market_trend));

/** The trend for a widget, asked again every 15 min; null until one is known (failures keep the last). */
export function useMarketTrend(): MarketTrend | null {
  const [trend, setTrend] = useState<MarketTrend | null>(shared.latest());
  useEffect(() => {
    let alive = true;
    const ask = () => shared.read().then((v) => alive && v && setTrend(v), () => {});
    void ask();
    const id = setInterval(ask, TREND_FRESH_MS);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, []);
  return trend;
}

/** A trend against the bot's side: down for a long-only bot, up for a short-only one. */
export function trendMismatch(trend: MarketTrend | null, long: boolean, short: boolean): 'longInDown' | 'shortInUp' | null {
  if (!trend) return null;
  if (trend.state === 'down' && long && !short) return 'longInDown';
  if (trend.state === 'up' && short && !long) return 'shortInUp';
  return null;
}
