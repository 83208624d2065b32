import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CompileQueue, type CompileAnswer } from './compile';

describe('CompileQueue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const setup = () => {
    const pending: { source: string; resolve: (r: string) => void }[] = [];
    const answers: CompileAnswer<string>[] = [];
    const q = new CompileQueue<string>(
      (source) => new Promise((resolve) => pending.push({ source, resolve })),
      (a) => answers.push(a),
    );
    return { q, pending, answers };
  };

  it('compiles once, 400 ms after the last change, and never a blank script', () => {
    const { q, pending } = setup();
    for (const s of ['i', 'in', 'ind']) {
      q.change(s);
      vi.advanceTimersByTime(399);
    }
    expect(pending).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(pending.map((p) => p.source)).toEqual(['ind']);
    q.change('   ');
    vi.advanceTimersByTime(1000);
    expect(pending).toHaveLength(1);
  });

  it('uses only the answer to the latest request, and none after closing', async () => {
    const { q, pending, answers } = setup();
    q.change('old');
    vi.advanceTimersByTime(400);
    q.change('new');
    vi.advanceTimersByTime(400);
    pending[1].resolve('reply to new');
    pending[0].resolve('reply to old');
    await vi.runAllTimersAsync();
    expect(answers).toEqual([{ ok: true, reply: 'reply to new' }]);

    q.change('newer');
    vi.advanceTimersByTime(400);
    q.close();
    pending[2].resolve('late');
    await vi.runAllTimersAsync();
    expect(answers).toHaveLength(1);
  });
});
