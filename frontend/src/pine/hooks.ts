// The Pine page's reads: the compile while the script is typed, the engine's status and results, the pair minimums.
// Each ends with the page; a reply that arrives later changes nothing.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import * as cmd from '../lib/commands';
import { subscribe } from '../lib/shell';
import type { CompileReply, PineResult, PineStatus } from '../lib/commands';
import { chainedPoll } from '../desk/poll';
import { CompileQueue } from './compile';

export const STATUS_PERIOD_MS = 5_000;
export const RESULTS_PERIOD_MS = 30_000;
export const MINIMUMS_DELAY_MS = 600;

export interface Compiler {
  /** The reply to the current text; null while waiting, after a refusal or for a blank script. */
  reply: CompileReply | null;
  lastOk: CompileReply | null;
  refusal: string | null;
  busy: boolean;
}

/** Compiles the script 400 ms after its last change; only the reply to the latest request is used. */
export function usePineCompiler(script: string): Compiler {
  const { t, errorMessage } = useI18n();
  const [state, setState] = useState<Compiler>({ reply: null, lastOk: null, refusal: null, busy: false });
  const queue = useRef<CompileQueue<CompileReply> | null>(null);
  const texts = useRef({ t, errorMessage });
  texts.current = { t, errorMessage };
  if (!queue.current)
    queue.current = new CompileQueue(cmd.pine_compile, (a) =>
      setState((s) =>
        a.ok
          ? { reply: a.reply, lastOk: a.reply.ok ? a.reply : s.lastOk, refusal: null, busy: false }
          : { ...s, reply: null, refusal: texts.current.errorMessage(a.error, texts.current.t('botsPine.compileFailed')), busy: false },
      ),
    );
  useEffect(() => {
    queue.current!.change(script);
    const blank = script.trim() === '';
    setState((s) => ({ ...s, reply: null, refusal: null, busy: !blank }));
  }, [script]);
  useEffect(() => () => queue.current!.close(), []);
  return state;
}

export interface Monitor {
  status: PineStatus | null;
  results: PineResult[] | null;
  resultsError: string | null;
}

/** Status 5 s after each answer; results every 30 s and at once on "pine:result", which restarts the wait. */
export function usePineMonitor(): Monitor {
  const { t, errorMessage } = useI18n();
  const [status, setStatus] = useState<PineStatus | null>(null);
  const [results, setResults] = useState<PineResult[] | null>(null);
  const [resultsError, setResultsError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    const stopStatus = chainedPoll(() => cmd.pine_status().then((s) => !gone && setStatus(s)), STATUS_PERIOD_MS);
    let timer: ReturnType<typeof setTimeout> | undefined;
    let round = 0;
    const readResults = () => {
      clearTimeout(timer);
      const mine = ++round;
      cmd.pine_results(100)
        .then(
          (r) => {
            if (gone || mine !== round) return;
            setResults(r);
            setResultsError(null);
          },
          (e) => {
            if (!gone && mine === round) setResultsError(errorMessage(e, t('bots.actionFailed')));
          },
        )
        .finally(() => {
          if (!gone && mine === round) timer = setTimeout(readResults, RESULTS_PERIOD_MS);
        });
    };
    readResults();
    const unlisten = subscribe('pine:result', readResults);
    return () => {
      gone = true;
      stopStatus();
      clearTimeout(timer);
      unlisten();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { status, results, resultsError };
}

/** Binance's minimum order in USDT of each pair, read 600 ms after the pairs last changed. */
export function usePairMinimums(pairs: string[]): Record<string, number> {
  const [mins, setMins] = useState<Record<string, number>>({});
  const key = pairs.slice(0, 10).join(',');
  useEffect(() => {
    let gone = false;
    const list = key === '' ? [] : key.split(',');
    const timer = setTimeout(() => {
      void Promise.all(list.map((s) => cmd.tv_symbol_minimum(s).catch(() => null))).then((replies) => {
        if (gone) return;
        const out: Record<string, number> = {};
        replies.forEach((r, i) => {
          if (r && r.status === 'ok' && typeof r.minUsdt === 'number' && Number.isFinite(r.minUsdt)) out[list[i]] = r.minUsdt;
        });
        setMins(out);
      });
    }, MINIMUMS_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [key]);
  return mins;
}
