// Which of a component's actions is running, by name, for controls that share one busy flag (a store's or a
// card's): only the control whose action it is shows busy, the others are merely disabled.
import { useEffect, useRef, useState } from 'react';

export function useRunning<K extends string>(): [K | null, <T>(key: K, action: Promise<T>) => Promise<T>] {
  const [running, setRunning] = useState<K | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const track = <T>(key: K, action: Promise<T>) => {
    setRunning(key);
    return action.finally(() => {
      if (alive.current) setRunning((k) => (k === key ? null : k));
    });
  };
  return [running, track];
}
