import { describe, expect, it } from 'vitest';
import { usageOf, usageText } from './usage';

describe('reply usage', () => {
  it.each([
    [{ input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123 }, '1,234 + 567 tokens · ¥0.0123'],
    [
      { input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123, estimated: true },
      '约 1,234 + 567 tokens · ¥0.0123',
    ],
    [
      { input_tokens: 1_200_000, output_tokens: 0, cost_yuan: 12.5, estimated: false },
      '1,200,000 + 0 tokens · ¥12.5000',
    ],
    [{ input_tokens: 8, output_tokens: 2, cost_yuan: 0.000049 }, '8 + 2 tokens · ¥0.0000'],
  ])('reads %j as "%s"', (value, line) => {
    const usage = usageOf(value);
    expect(usage).toBeDefined();
    expect(usageText(usage!)).toBe(line);
  });

  it.each([
    ['nothing', undefined],
    ['null', null],
    ['a gateway usage without cost', { prompt_tokens: 10, completion_tokens: 5 }],
    ['a cost as text', { input_tokens: 1, output_tokens: 1, cost_yuan: '0.1' }],
    ['a negative count', { input_tokens: -1, output_tokens: 1, cost_yuan: 0.1 }],
    ['an endless cost', { input_tokens: 1, output_tokens: 1, cost_yuan: Infinity }],
  ])('shows no cost for %s', (_, value) => {
    expect(usageOf(value)).toBeUndefined();
  });
});
