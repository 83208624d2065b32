// Pure rules of the Devices tab: the pairing countdown and the QR picture as rectangles.
import qrcode from 'qrcode-generator';
import type { PairingStatus } from '../lib/commands';

/** A code with this little time left is drawn urgent. */
export const URGENT_MS = 15_000;

export interface Countdown {
  secs: number;
  /** The bar's length, 0 to 1. */
  fraction: number;
  urgent: boolean;
}

export function countdown(p: Pick<PairingStatus, 'remainingMs' | 'ttlMs'>): Countdown {
  const remaining = Math.max(0, Number.isFinite(p.remainingMs) ? p.remainingMs : 0);
  const fraction = p.ttlMs > 0 ? Math.min(1, remaining / p.ttlMs) : 0;
  return { secs: Math.ceil(remaining / 1000), fraction, urgent: remaining <= URGENT_MS };
}

export interface QrRun {
  x: number;
  y: number;
  w: number;
}

export interface QrPicture {
  /** Width and height in modules, quiet zone included. */
  size: number;
  /** One run of dark modules in a row each. */
  runs: QrRun[];
}

const QUIET = 1;

/** The text as a QR code at error-correction level M, with a quiet zone of one module. */
export function qrPicture(text: string): QrPicture {
  const qr = qrcode(0, 'M');
  // The generator writes each character as one byte: hand it the text's UTF-8 bytes that way.
  qr.addData(String.fromCharCode(...new TextEncoder().encode(text)), 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  const runs: QrRun[] = [];
  for (let row = 0; row < n; row += 1) {
    let start = -1;
    for (let col = 0; col <= n; col += 1) {
      const dark = col < n && qr.isDark(row, col);
      if (dark && start < 0) start = col;
      else if (!dark && start >= 0) {
        runs.push({ x: start + QUIET, y: row + QUIET, w: col - start });
        start = -1;
      }
    }
  }
  return { size: n + 2 * QUIET, runs };
}
