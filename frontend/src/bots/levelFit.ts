// A first form of a TradingView or Pine bot brought within the risk level, so that it can be saved as it opens.
import { capNumberText, parseLocaleNumber } from '../lib/numbers';

/** The capital per position the back end accepts at most: the level's cap, whole when at least 1. */
export function capitalCapShown(cap: number): number {
  return cap >= 1 ? Math.floor(cap) : Math.floor(cap * 100) / 100;
}

/**
 * Leverage at most the level's cap; the budget at most the capital cap per position times the positions, so the
 * capital per position it gives is within the cap. A text that does not read as a number stays as typed.
 */
export function fitToLevel(
  f: { leverage: string; budget: string; positions: string },
  maxLeverage: number | null,
  capitalCap: number | null,
  locale: string,
): { leverage: string; budget: string } {
  const leverage = maxLeverage !== null && maxLeverage >= 1 ? capNumberText(f.leverage, maxLeverage, locale) : f.leverage;
  const positions = parseLocaleNumber(f.positions, locale);
  let budget = f.budget;
  if (capitalCap !== null && Number.isFinite(capitalCap) && capitalCap > 0 && Number.isInteger(positions) && positions >= 1) {
    const most = Math.round(capitalCapShown(capitalCap) * positions * 100) / 100;
    budget = capNumberText(f.budget, most, locale);
  }
  return { leverage, budget };
}
