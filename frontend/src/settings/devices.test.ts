import { describe, expect, it } from 'vitest';
import jsQR from 'jsqr';
import { countdown, qrPicture, type QrPicture } from './devices';

describe('pairing countdown', () => {
  it.each([
    [15_001, 120_000, { secs: 16, urgent: false }],
    [15_000, 120_000, { secs: 15, urgent: true }],
    [120_000, 120_000, { secs: 120, urgent: false }],
    [1, 120_000, { secs: 1, urgent: true }],
    [0, 120_000, { secs: 0, urgent: true }],
  ])('%i ms left', (remainingMs, ttlMs, want) => {
    const c = countdown({ remainingMs, ttlMs });
    expect({ secs: c.secs, urgent: c.urgent }).toEqual(want);
    expect(c.fraction).toBeCloseTo(remainingMs / ttlMs);
  });
  it('draws an empty bar without a lifetime', () => {
    expect(countdown({ remainingMs: 30_000, ttlMs: 0 }).fraction).toBe(0);
    expect(countdown({ remainingMs: 30_000, ttlMs: -5 }).fraction).toBe(0);
  });
});

// The picture as the screen shows it: white square, the runs in black, `scale` pixels a module.
function raster(pic: QrPicture, scale: number): { grid: boolean[][]; rgba: Uint8ClampedArray; px: number } {
  const grid = Array.from({ length: pic.size }, () => new Array<boolean>(pic.size).fill(false));
  for (const r of pic.runs) for (let x = r.x; x < r.x + r.w; x += 1) grid[r.y][x] = true;
  const px = pic.size * scale;
  const rgba = new Uint8ClampedArray(px * px * 4).fill(255);
  for (let y = 0; y < px; y += 1)
    for (let x = 0; x < px; x += 1)
      if (grid[Math.floor(y / scale)][Math.floor(x / scale)]) rgba.fill(0, (y * px + x) * 4, (y * px + x) * 4 + 3);
  return { grid, rgba, px };
}

// Error-correction level from the format bits beside the lower-left finder (column 8, the bottom seven modules).
function level(grid: boolean[][]): string {
  const n = grid.length - 2;
  let bits = 0;
  for (let i = 8; i < 15; i += 1) if (grid[1 + n - 15 + i][1 + 8]) bits |= 1 << i;
  return ['M', 'L', 'H', 'Q'][((bits ^ 0x5412) >> 13) & 3];
}

const pairing =
  'velmora://pair?relay=wss://relay.ostrel.example/v1&desk=desk-0f1e2d3c4b5a69788796a5b4c3d2e1f0&k=q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80';

describe('pairing QR code', () => {
  it.each([pairing, 'velmora://pair?relay=ws://127.0.0.1:41234&desk=Schreibtisch-Müller&k=AA'])('decodes back to %s', (text) => {
    const pic = qrPicture(text);
    const { grid, rgba, px } = raster(pic, 4);
    expect(jsQR(rgba, px, px)?.data).toBe(text);
    expect(level(grid)).toBe('M');
  });

  it('keeps one module of quiet zone and draws each run of dark modules as one rectangle', () => {
    const pic = qrPicture(pairing);
    const { grid } = raster(pic, 1);
    const edge = [...grid[0], ...grid[pic.size - 1], ...grid.map((row) => row[0]), ...grid.map((row) => row[pic.size - 1])];
    expect(edge.some(Boolean)).toBe(false);
    const byRow = new Map<number, { x: number; w: number }[]>();
    for (const r of pic.runs) byRow.set(r.y, [...(byRow.get(r.y) ?? []), r]);
    for (const runs of byRow.values())
      for (let i = 1; i < runs.length; i += 1) expect(runs[i].x).toBeGreaterThan(runs[i - 1].x + runs[i - 1].w);
    // The finder pattern's top row is one run of seven modules.
    expect(pic.runs[0]).toEqual({ x: 1, y: 1, w: 7 });
  });
});
