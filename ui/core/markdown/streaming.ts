// A reply that is still growing is split into the part whose shape is settled and a tail shown
// as plain text: an unclosed code fence, or a table whose rows are still coming, would
// otherwise switch between paragraph, table and code as pieces arrive.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

export interface GrowingParts {
  settled: string;
  tail: string;
}

/** The index of the line where an unclosed fence starts, or -1 when every fence is closed. */
function openFenceLine(lines: string[]): number {
  let open: { char: string; size: number; line: number } | null = null;
  lines.forEach((line, i) => {
    const m = FENCE_OPEN.exec(line);
    if (!m) return;
    const marks = m[1];
    if (!open) {
      // A backtick fence's info text may not hold a backtick.
      if (marks[0] === '`' && line.slice(m[0].length).includes('`')) return;
      open = { char: marks[0], size: marks.length, line: i };
    } else if (
      marks[0] === open.char &&
      marks.length >= open.size &&
      !line.slice(m[0].length).trim()
    ) {
      open = null;
    }
  });
  return open === null ? -1 : (open as { line: number }).line;
}

/** The first line of the last block (after the last blank line) when that block holds a "|". */
function openTableLine(lines: string[]): number {
  let start = lines.length;
  while (start > 0 && lines[start - 1].trim() !== '') start -= 1;
  const block = lines.slice(start);
  return block.some((line) => line.includes('|')) ? start : -1;
}

export function splitGrowing(text: string): GrowingParts {
  const lines = text.split('\n');
  let cut = openFenceLine(lines);
  if (cut < 0) cut = openTableLine(lines);
  if (cut < 0) return { settled: text, tail: '' };
  return { settled: lines.slice(0, cut).join('\n'), tail: lines.slice(cut).join('\n') };
}

const BLOCK_START = /^(#{1,6}(\s|$)|`{3,}|~{3,})/;

/**
 * Splits settled text before each heading or fence that stands at the start of a line after a
 * blank one, outside code: every list, quote and paragraph before such a line has ended there,
 * so the pieces render as the whole text does, and only the last piece is new in each showing.
 */
export function splitBlocks(text: string): string[] {
  const lines = text.split('\n');
  const pieces: string[] = [];
  let start = 0;
  let fence: string | null = null;
  lines.forEach((line, i) => {
    const opens = BLOCK_START.exec(line);
    if (fence === null && opens && i > start && lines[i - 1].trim() === '') {
      pieces.push(lines.slice(start, i).join('\n'));
      start = i;
    }
    const marks = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (!marks) return;
    if (fence === null) fence = marks;
    else if (
      marks[0] === fence[0] &&
      marks.length >= fence.length &&
      !line.trim().slice(marks.length)
    )
      fence = null;
  });
  pieces.push(lines.slice(start).join('\n'));
  return pieces;
}
