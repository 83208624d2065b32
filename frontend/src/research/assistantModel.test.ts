import { describe, expect, it } from 'vitest';
import { translator } from '../i18n';
import { assistantError, costFigure, draftPath, toolLists, visibleModels } from './assistantModel';

const model = (id: string, name = '') => ({ id, name, contextLength: null, promptPerMtok: 1, completionPerMtok: 2 });

describe('assistant rules', () => {
  it.each([
    [0.004, '0.004'],
    [0.0000123, '0.00001'],
    [0.25, '0.25'],
    [1.234567, '1.2346'],
  ])('a cost of %s USD shows %s', (cost, text) => {
    expect(costFigure({ promptTokens: 1, completionTokens: 1, costUsd: cost }, 'en-US')).toBe(text);
  });

  it('reports no cost when usage or its cost is missing or not finite', () => {
    expect(costFigure(null, 'en-US')).toBeNull();
    expect(costFigure({ promptTokens: 1, completionTokens: 1, costUsd: null }, 'en-US')).toBeNull();
    expect(costFigure({ promptTokens: 1, completionTokens: 1, costUsd: Infinity }, 'en-US')).toBeNull();
  });

  it('lists a tool read twice once, in first-use order, and every refusal with its outcome', () => {
    expect(
      toolLists([
        { name: 'pnl_summary', outcome: 'ok' },
        { name: 'list_bots', outcome: 'ok' },
        { name: 'pnl_summary', outcome: 'ok' },
        { name: 'draft_bot', outcome: 'draft' },
        { name: 'place_order', outcome: 'unknownTool' },
        { name: '', outcome: 'badArguments' },
      ]),
    ).toEqual({ read: ['pnl_summary', 'list_bots', 'draft_bot'], refused: ['place_order (unknownTool)', '? (badArguments)'] });
  });

  it('filters models by id or name, at most 200, the chosen one first when the filter hides it', () => {
    const many = Array.from({ length: 250 }, (_, i) => model(`vendor/m-${i}`, `Model ${i}`));
    const list = [model('openai/gpt-x', 'GPT X'), model('anthropic/claude', 'Claude'), ...many];
    expect(visibleModels(list, 'CLAUDE', null).map((m) => m.id)).toEqual(['anthropic/claude']);
    expect(visibleModels(list, 'gpt', 'anthropic/claude').map((m) => m.id)).toEqual(['anthropic/claude', 'openai/gpt-x']);
    expect(visibleModels(list, '', null)).toHaveLength(200);
    const withChosen = visibleModels(list, '', 'vendor/m-249');
    expect(withChosen).toHaveLength(200);
    expect(withChosen[0].id).toBe('vendor/m-249');
  });

  it.each([
    ['/bots/dca/new?preset=dca_long_safe&symbol=ETHUSDT', '/bots/dca/new?preset=dca_long_safe&symbol=ETHUSDT'],
    ['/bots/grid/new', '/bots/grid/new'],
    ['/bots/signal?bot=futures', '/bots/signal?bot=futures'],
    ['/bots/signal?bot=spot', '/bots/signal?bot=spot'],
    ['/bots/signal?bot=pump', null],
    ['/settings?tab=keys', null],
    ['/bots/dca/new?preset=x&live=1', null],
    ['/bots/dca/new?symbol=ETH%22%3E', null],
    ['/bots/dca/new?preset=a&preset=b', null],
    ['//evil.example/bots/dca/new', null],
    ['https://evil.example/bots/dca/new', null],
    ['javascript:alert(1)', null],
    ['/bots/dca/new/../../settings', null],
    [42, null],
  ])('the draft path %s opens %s', (path, want) => {
    expect(draftPath(path)).toBe(want);
  });

  it('maps error codes to texts with their detail, and shows other strings as sent', () => {
    const tr = { t: (k: string, v?: Record<string, string>) => translator.t(k, v), exists: (k: string) => translator.exists(k) };
    expect(assistantError('orHttp|503', tr)).toBe('OpenRouter answered with an error (HTTP 503).');
    expect(assistantError('assistantKeyFormat', tr)).toContain('sk-or-');
    expect(assistantError('something odd', tr)).toBe('something odd');
  });
});
