// The alert message a user pastes into TradingView, written member by member in a fixed order.

export interface BuilderForm {
  mode: 'manual' | 'strategy';
  action: 'buy' | 'sell' | 'close';
  market: 'futures' | 'spot';
  levels: 'pct' | 'price';
  tp: string;
  sl: string;
  size: string;
  addPrice: boolean;
  passphrase: string;
  idMode: 'none' | 'time' | 'custom';
  customId: string;
  alertMessage: boolean;
}

export const builderDefaults: BuilderForm = {
  mode: 'manual',
  action: 'buy',
  market: 'futures',
  levels: 'pct',
  tp: '3',
  sl: '1.5',
  size: '',
  addPrice: true,
  passphrase: '',
  idMode: 'time',
  customId: '',
  alertMessage: false,
};

export type BuilderError = 'levels' | 'pct' | 'size' | 'spotShort' | 'customId';

const NUMBER = /^\s*\d+(?:\.\d+)?\s*$/;
const PLACEHOLDER = /^\s*\{\{[A-Za-z0-9_.]+\}\}\s*$/;

/** Whether manual close is chosen: no levels and no size then. */
export const closesOnly = (f: BuilderForm) => f.mode === 'manual' && f.action === 'close';

export function buildTvMessage(f: BuilderForm): { message: string } | { error: BuilderError } {
  if (f.mode === 'manual' && f.market === 'spot' && f.action === 'sell') return { error: 'spotShort' };
  const o: Record<string, string | number> = {};
  if (f.mode === 'strategy') {
    o.action = '{{strategy.order.action}}';
    o.market_position = '{{strategy.market_position}}';
  } else o.action = f.action;
  o.symbol = '{{ticker}}';
  if (f.market === 'spot') o.bot = 'spot';
  if (!closesOnly(f)) {
    const pct = f.levels === 'pct';
    const read = (s: string): number | string | null => {
      if (NUMBER.test(s)) {
        const n = Number(s.trim());
        return n > 0 && (!pct || n < 100) ? n : null;
      }
      return !pct && PLACEHOLDER.test(s) ? s.trim() : null;
    };
    const tp = read(f.tp);
    const sl = read(f.sl);
    if (tp === null || sl === null) return { error: pct && NUMBER.test(f.tp) && NUMBER.test(f.sl) ? 'pct' : 'levels' };
    o[pct ? 'tp_pct' : 'tp'] = tp;
    o[pct ? 'sl_pct' : 'sl'] = sl;
    if (f.size.trim() !== '') {
      if (!NUMBER.test(f.size) || Number(f.size.trim()) < 5) return { error: 'size' };
      o.size_usdt = Number(f.size.trim());
    }
  }
  if (f.addPrice) o.price = '{{close}}';
  if (f.passphrase.trim() !== '') o.passphrase = f.passphrase.trim();
  if (f.idMode === 'time') o.id = '{{timenow}}';
  else if (f.idMode === 'custom') {
    const id = f.customId.trim();
    if (id === '' || [...id].length > 64 || id.includes('"')) return { error: 'customId' };
    o.id = id;
  }
  const json = JSON.stringify(o);
  // TradingView puts the strategy's own JSON object there, so the placeholder stays unquoted.
  const message = f.mode === 'strategy' && f.alertMessage ? `${json.slice(0, -1)},"alert_message":{{strategy.order.alert_message}}}` : json;
  return { message };
}
