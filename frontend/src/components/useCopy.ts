// Copying a text to the clipboard, with the outcome shown for a moment on the button that asked.
import { useEffect, useRef, useState } from 'react';

export type CopyOutcome = 'ok' | 'failed' | null;

export function useCopy(shownMs = 2500): [CopyOutcome, (text: string) => void, () => void] {
  const [copied, setCopied] = useState<CopyOutcome>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    const done = (r: 'ok' | 'failed') => {
      setCopied(r);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), shownMs);
    };
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => done('ok'), () => done('failed'));
  };
  return [copied, copy, () => setCopied(null)];
}
