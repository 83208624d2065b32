// The compile schedule of the script editor: one request 400 ms after the last change, and only the answer to the
// latest request counts.

export const COMPILE_DELAY_MS = 400;

export type CompileAnswer<R> = { ok: true; reply: R } | { ok: false; error: unknown };

export class CompileQueue<R> {
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly compile: (source: string) => Promise<R>,
    private readonly onAnswer: (a: CompileAnswer<R>) => void,
    private readonly delayMs = COMPILE_DELAY_MS,
  ) {}

  /** A new text outdates every earlier request; a blank one is not compiled. */
  change(source: string): void {
    const mine = ++this.seq;
    clearTimeout(this.timer);
    if (source.trim() === '') return;
    this.timer = setTimeout(() => {
      this.compile(source).then(
        (reply) => mine === this.seq && this.onAnswer({ ok: true, reply }),
        (error) => mine === this.seq && this.onAnswer({ ok: false, error }),
      );
    }, this.delayMs);
  }

  /** Nothing in flight is delivered afterwards. */
  close(): void {
    this.seq += 1;
    clearTimeout(this.timer);
  }
}
