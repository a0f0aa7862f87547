// Watches the console for the toolkit's deprecation warnings. The toolkit prints each one once
// per run, where it buries the warnings that matter; the test set-up fails the test that
// caused one, so a renamed or retired prop is replaced as soon as it is used.

/** "Warning: [antd: Drawer] `width` is deprecated…" and "[antd: List] The `List` component is deprecated…". */
const TOOLKIT_DEPRECATION = /\[antd: [^\]]+\][^\n]*\bdeprecated\b/;

type Printer = (...args: unknown[]) => void;

export interface DeprecationWatch {
  /** The deprecation warnings printed since the last call, which empties the record. */
  take: () => string[];
}

/** Wraps `target`'s error and warn printers; every line still reaches the original printer. */
export function watchDeprecations(target: { error: Printer; warn: Printer }): DeprecationWatch {
  const seen: string[] = [];
  for (const level of ['error', 'warn'] as const) {
    const print = target[level];
    target[level] = (...args: unknown[]) => {
      const text = args.map(String).join(' ');
      if (TOOLKIT_DEPRECATION.test(text)) seen.push(text);
      print.apply(target, args);
    };
  }
  return { take: () => seen.splice(0) };
}

let installed: DeprecationWatch | null = null;

/** The watch on the global console, installed once by the test set-up. */
export function consoleDeprecations(): DeprecationWatch {
  installed ??= watchDeprecations(console);
  return installed;
}
