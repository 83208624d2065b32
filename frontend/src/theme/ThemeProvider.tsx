import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { readStorage, storageKeys, writeStorage } from '../lib/storage';

export type ThemeMode = 'light' | 'dark' | 'contrast' | 'system';
export type Theme = 'light' | 'dark' | 'contrast';

export const themeModes: readonly ThemeMode[] = ['light', 'dark', 'contrast', 'system'];

export function readMode(): ThemeMode {
  const v = readStorage(storageKeys.theme);
  return v === 'light' || v === 'dark' || v === 'contrast' || v === 'system' ? v : 'light';
}

export function nextMode(m: ThemeMode): ThemeMode {
  return themeModes[(themeModes.indexOf(m) + 1) % themeModes.length];
}

const darkQuery = '(prefers-color-scheme: dark)';
const prefersDark = () => typeof matchMedia === 'function' && matchMedia(darkQuery).matches;

interface ThemeValue {
  mode: ThemeMode;
  theme: Theme;
  setMode: (m: ThemeMode) => void;
  cycle: () => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(readMode);
  const [systemDark, setSystemDark] = useState(prefersDark);

  useEffect(() => {
    if (mode !== 'system' || typeof matchMedia !== 'function') return;
    const mq = matchMedia(darkQuery);
    const on = () => setSystemDark(mq.matches);
    on();
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, [mode]);

  const theme: Theme = mode === 'system' ? (systemDark ? 'dark' : 'light') : mode;

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  const setMode = useCallback((m: ThemeMode) => {
    writeStorage(storageKeys.theme, m);
    setModeState(m);
  }, []);
  const cycle = useCallback(() => setMode(nextMode(mode)), [mode, setMode]);

  const value = useMemo(() => ({ mode, theme, setMode, cycle }), [mode, theme, setMode, cycle]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error('useTheme outside ThemeProvider');
  return v;
}
