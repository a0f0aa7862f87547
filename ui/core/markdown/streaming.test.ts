import { describe, expect, it } from 'vitest';
import { splitBlocks } from './streaming';

describe('settled pieces of a growing reply', () => {
  it.each([
    ['no heading or fence', 'a\n\n- b\n\n  c', ['a\n\n- b\n\n  c']],
    ['before a heading after a blank line', '- a\n\n# h\ntext', ['- a\n', '# h\ntext']],
    ['not before a heading without a blank line', 'a\n# h', ['a\n# h']],
    ['not before an indented heading', '- a\n\n  # h', ['- a\n\n  # h']],
    ['around a fence, not inside it', 'a\n\n```\n\n# x\n```\n\nb', ['a\n', '```\n\n# x\n```\n\nb']],
  ])('splits %s', (_name, text, pieces) => {
    expect(splitBlocks(text)).toEqual(pieces);
    expect(pieces.join('\n')).toBe(text);
  });
});
