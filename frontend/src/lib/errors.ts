// Back-end error strings ("code" or "code|detail") to texts of the current language.

export interface TextSource {
  exists(key: string): boolean;
  t(key: string, values?: Record<string, string>): string;
}

export function splitError(s: string): { code: string; detail: string } {
  const pieces = s.split('|');
  return { code: pieces[0].trim(), detail: pieces.slice(1).join('|').trim() };
}

export function errorText(tr: TextSource, s: string): string {
  const { code, detail } = splitError(s);
  const key = `errors.${code}`;
  if (code === '' || !tr.exists(key)) return s;
  const text = tr.t(key, { detail });
  return detail !== '' && !text.includes(detail) ? `${text} (${detail})` : text;
}

export function errorMessage(tr: TextSource, rejection: unknown, fallback: string): string {
  if (typeof rejection === 'string' && rejection.trim() !== '') return errorText(tr, rejection);
  if (typeof rejection === 'object' && rejection !== null) {
    const message = (rejection as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return errorText(tr, message);
  }
  return fallback;
}
