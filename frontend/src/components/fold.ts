// Which fold level of the page actions fits the header.

export interface FoldWidths {
  available: number;
  title: number;
  summary: number; // 0 without a summary button, or while the style sheet hides it
  pinned?: number; // actions that stay inline at every level; 0 without
  secondary: number; // 0 without secondary actions
  primary: number; // 0 without a primary action
  more: number;
  gap: number;
}

export function allowedLevels(hasSecondary: boolean, hasPrimary: boolean): number[] {
  const levels = [0];
  if (hasSecondary) levels.push(1);
  if (hasPrimary) levels.push(2);
  return levels;
}

export function chooseFoldLevel(w: FoldWidths): number {
  const levels = allowedLevels(w.secondary > 0, w.primary > 0);
  const part = (x: number) => (x > 0 ? x + w.gap : 0);
  const needed = (level: number) =>
    level === 0 ? part(w.secondary) + part(w.primary) : level === 1 ? part(w.more) + part(w.primary) : part(w.more);
  const fixed = part(w.summary) + part(w.pinned ?? 0);
  for (const level of levels) if (w.title + fixed + needed(level) <= w.available) return level;
  return levels[levels.length - 1];
}
