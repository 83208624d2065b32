// Navigation model: groups, items and badges.
import type { BotStatus, LiveView, StrategyBot } from '../lib/commands';

export interface NavItem {
  id: string;
  path: string;
  labelKey: string;
  icon: string;
}

export interface NavGroup {
  id: string;
  foldable: boolean;
  items: NavItem[];
}

const item = (id: string, path: string, labelKey: string, icon: string): NavItem => ({ id, path, labelKey, icon });

export const navGroups: NavGroup[] = [
  { id: 'overview', foldable: false, items: [
    item('dashboard', '/dashboard', 'nav.dashboard', 'dashboard'),
    item('beforeYouTrade', '/before-you-trade', 'nav.beforeYouTrade', 'checklist'),
    item('assistant', '/assistant', 'nav.assistant', 'chat'),
  ] },
  { id: 'bots', foldable: true, items: [
    item('bots', '/bots', 'nav.allBots', 'bots'),
    item('signalBots', '/bots/signal', 'nav.signalBots', 'signal'),
    item('tvBot', '/bots/tradingview', 'nav.tvBot', 'signals'),
    item('pineBot', '/bots/pine', 'nav.pineBot', 'backtest'),
    item('dcaBots', '/bots/dca', 'nav.dcaBots', 'dca'),
    item('gridBots', '/bots/grid', 'nav.gridBots', 'grid'),
  ] },
  { id: 'market', foldable: false, items: [item('signals', '/signals', 'nav.signals', 'signals')] },
  { id: 'research', foldable: true, items: [
    item('presets', '/presets', 'nav.presets', 'presets'),
    item('backtest', '/backtest', 'nav.backtest', 'backtest'),
    item('guide', '/guide', 'nav.guide', 'guide'),
    item('faq', '/faq', 'nav.faq', 'help'),
  ] },
  { id: 'portfolio', foldable: true, items: [
    item('positions', '/positions', 'nav.positions', 'positions'),
    item('history', '/history', 'nav.history', 'history'),
  ] },
  { id: 'control', foldable: false, items: [item('risk', '/risk', 'nav.risk', 'risk')] },
];

export const shortcutPaths = ['/dashboard', '/bots', '/bots/signal', '/bots/dca', '/bots/grid', '/signals', '/positions', '/history', '/risk'];

export interface Badge {
  count?: number;
  countLabel?: string;
  dots: { tone: 'danger' | 'warn' | 'success' | 'muted'; label: string }[];
  chips: { text: string; title: string; tone: 'live' | 'real' | 'paper' }[];
}

export interface BadgeInputs {
  loaded: boolean;
  status: BotStatus;
  strategies: StrategyBot[];
  liveViews: LiveView[];
  feedLoaded: boolean;
  streamTone: 'danger' | 'warn' | 'success' | 'muted';
  streamText: string;
  keyCount: number;
  t: (k: string, v?: Record<string, number>) => string;
}

const activeStrategy = (b: StrategyBot) => b.acceptingNewCycles === true || Boolean(b.openCycle);

export function badges(x: BadgeInputs): Record<string, Badge> {
  const out: Record<string, Badge> = {};
  if (!x.loaded) return out;
  const s = x.status;
  const runningSignal = [s.futuresRunning, s.spotRunning, s.pumpRunning, s.tradingviewRunning, s.pineRunning].filter(Boolean).length;
  const active = (k?: string) => x.strategies.filter((b) => (k === undefined || b.kind === k) && activeStrategy(b)).length;
  const empty = (): Badge => ({ dots: [], chips: [] });

  const bots = empty();
  bots.count = runningSignal + active();
  bots.countLabel = x.t('nav.badge.running', { count: bots.count });
  out.bots = bots;
  out.signalBots = { ...empty(), count: runningSignal };
  out.dcaBots = { ...empty(), count: active('dca') };
  out.gridBots = { ...empty(), count: active('grid') };
  if (x.feedLoaded) out.signals = { ...empty(), dots: [{ tone: x.streamTone, label: x.streamText }] };

  const open = s.openPositions.length + x.strategies.filter((b) => Boolean(b.openCycle)).length;
  const positions: Badge = { ...empty(), count: open, countLabel: x.t('nav.badge.open', { count: open }) };
  const realOpen = s.openPositions.some((p) => p.live) || x.liveViews.some((v) => (v.realQty ?? 0) !== 0);
  if (realOpen) positions.chips.push({ text: 'R', title: x.t('nav.badge.real'), tone: 'real' });
  out.positions = positions;

  if (s.liveTradingEnabled && x.keyCount === 0) out.settings = { ...empty(), dots: [{ tone: 'warn', label: x.t('nav.badge.noKey') }] };

  const risk = empty();
  if (s.killSwitchTripped) risk.dots.push({ tone: 'danger', label: x.t('nav.badge.killSwitch') });
  if (s.btcRegime !== 'normal') risk.dots.push({ tone: 'warn', label: x.t('nav.badge.regime') });
  const armed = [s.futures, s.spot, s.pump, s.tradingview, s.pine].some((c) => c?.live === true);
  if (armed || x.liveViews.some((v) => v.enabled === true || (v.realQty ?? 0) !== 0)) {
    risk.chips.push({ text: x.t('states.live'), title: x.t('nav.badge.live'), tone: 'live' });
  }
  out.risk = risk;
  return out;
}

/** One dot for the rail: the most severe dot, else a non-paper chip as danger, else accent for a count. */
export function railDot(b: Badge | undefined): 'danger' | 'warn' | 'success' | 'muted' | 'accent' | null {
  if (!b) return null;
  for (const tone of ['danger', 'warn', 'success', 'muted'] as const) if (b.dots.some((d) => d.tone === tone)) return tone;
  if (b.chips.some((c) => c.tone !== 'paper')) return 'danger';
  if ((b.count ?? 0) > 0) return 'accent';
  return null;
}

export function badgeSummary(b: Badge | undefined): string {
  if (!b) return '';
  const parts: string[] = [];
  if ((b.count ?? 0) > 0) parts.push(b.countLabel ?? String(b.count));
  for (const d of b.dots) parts.push(d.label);
  for (const c of b.chips) parts.push(c.title);
  return parts.join(' · ');
}
