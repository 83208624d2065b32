// Route table and hash parsing. Fixed paths precede the parameter patterns that would match them.

export type RouteId =
  | 'dashboard' | 'beforeYouTrade' | 'assistant' | 'botNew' | 'signalBots' | 'tvBot' | 'pineBot'
  | 'dcaNew' | 'dcaBots' | 'gridNew' | 'gridBots' | 'botDetail' | 'bots' | 'signals'
  | 'presetDetail' | 'presets' | 'backtestReport' | 'backtest' | 'guide' | 'faq' | 'positions'
  | 'history' | 'accounts' | 'risk' | 'settings' | 'account' | 'notFound';

export const routeTable: readonly { id: RouteId; pattern: string }[] = [
  { id: 'dashboard', pattern: '/dashboard' },
  { id: 'beforeYouTrade', pattern: '/before-you-trade' },
  { id: 'assistant', pattern: '/assistant' },
  { id: 'botNew', pattern: '/bots/new' },
  { id: 'signalBots', pattern: '/bots/signal' },
  { id: 'tvBot', pattern: '/bots/tradingview' },
  { id: 'pineBot', pattern: '/bots/pine' },
  { id: 'dcaNew', pattern: '/bots/dca/new' },
  { id: 'dcaBots', pattern: '/bots/dca' },
  { id: 'gridNew', pattern: '/bots/grid/new' },
  { id: 'gridBots', pattern: '/bots/grid' },
  { id: 'botDetail', pattern: '/bots/:botId' },
  { id: 'bots', pattern: '/bots' },
  { id: 'signals', pattern: '/signals' },
  { id: 'presetDetail', pattern: '/presets/:presetId' },
  { id: 'presets', pattern: '/presets' },
  { id: 'backtestReport', pattern: '/backtest/:runId' },
  { id: 'backtest', pattern: '/backtest' },
  { id: 'guide', pattern: '/guide' },
  { id: 'faq', pattern: '/faq' },
  { id: 'positions', pattern: '/positions' },
  { id: 'history', pattern: '/history' },
  { id: 'accounts', pattern: '/accounts' },
  { id: 'risk', pattern: '/risk' },
  { id: 'settings', pattern: '/settings' },
  { id: 'account', pattern: '/account' },
  { id: 'notFound', pattern: '/not-found' },
];

export interface Route {
  id: RouteId;
  path: string;
  params: Record<string, string>;
  query: URLSearchParams;
}

function match(pattern: string, path: string): Record<string, string> | null {
  const ps = pattern.split('/');
  const xs = path.split('/');
  if (ps.length !== xs.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < ps.length; i++) {
    if (ps[i].startsWith(':')) {
      try {
        params[ps[i].slice(1)] = decodeURIComponent(xs[i]);
      } catch {
        return null;
      }
    } else if (ps[i] !== xs[i]) {
      return null;
    }
  }
  return params;
}

export function parseHash(hash: string): Route {
  const raw = hash.startsWith('#') ? hash.slice(1) : hash;
  const q = raw.indexOf('?');
  let path = q < 0 ? raw : raw.slice(0, q);
  const query = new URLSearchParams(q < 0 ? '' : raw.slice(q + 1));
  if (path === '') path = '/';
  if (path.length > 1) path = path.replace(/\/+$/, '') || '/';
  for (const r of routeTable) {
    const params = match(r.pattern, path);
    if (params) return { id: r.id, path, params, query };
  }
  return { id: 'notFound', path, params: {}, query };
}

/** Appends the non-empty values as a query string. */
export function pathWithQuery(path: string, values: Record<string, string | number | null | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(values)) if (v !== null && v !== undefined && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? `${path}?${s}` : path;
}

/** The navigation item highlighted for a route; null for none. */
export function highlightedItem(
  route: Route,
  from: string | null,
  strategyKind: (id: string) => string | undefined,
): string | null {
  switch (route.id) {
    case 'botDetail': {
      const id = route.params.botId ?? '';
      if (from !== null && from.split('?')[0] === '/bots') return 'bots';
      if (id.startsWith('signal-')) return 'signalBots';
      const kind = strategyKind(id);
      if (kind === 'dca') return 'dcaBots';
      if (kind === 'grid') return 'gridBots';
      return 'bots';
    }
    case 'dcaNew':
      return 'dcaBots';
    case 'gridNew':
      return 'gridBots';
    case 'presetDetail':
      return 'presets';
    case 'backtestReport':
      return 'backtest';
    case 'accounts':
      return 'settings';
    case 'notFound':
      return null;
    default:
      return route.id;
  }
}

export type NavMode = 'drawer' | 'rail' | 'expanded';

export function navMode(width: number, pinned: boolean, collapsed: boolean): NavMode {
  if (width < 860) return 'drawer';
  if (width < 1280) return pinned ? 'expanded' : 'rail';
  return collapsed ? 'rail' : 'expanded';
}
