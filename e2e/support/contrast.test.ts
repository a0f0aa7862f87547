import { describe, expect, it } from 'vitest';
import { backdrops, contrastRatio, parseColor, textContrast } from './contrast';

describe('contrast helper', () => {
  it.each([
    ['rgb(255, 255, 255)', { r: 255, g: 255, b: 255, a: 1 }],
    ['rgba(0, 0, 0, 0.45)', { r: 0, g: 0, b: 0, a: 0.45 }],
    ['rgb(20 20 20 / 50%)', { r: 20, g: 20, b: 20, a: 0.5 }],
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    ['#fff', null],
    ['rgb(1, 2)', null],
  ])('parses %s', (text, expected) => {
    expect(parseColor(text)).toEqual(expected);
  });

  it('gives the WCAG ratios of known pairs', () => {
    const ratio = (a: string, b: string) => contrastRatio(parseColor(a)!, parseColor(b)!);
    expect(ratio('rgb(0, 0, 0)', 'rgb(255, 255, 255)')).toBeCloseTo(21, 5);
    expect(ratio('rgb(255, 255, 255)', 'rgb(255, 255, 255)')).toBeCloseTo(1, 5);
    // #767676 on white is the classic 4.5 threshold colour
    expect(ratio('rgb(118, 118, 118)', 'rgb(255, 255, 255)')).toBeCloseTo(4.54, 2);
  });

  it.each([
    // the fault it exists to catch: light text on a white bar
    [
      'light text on an opaque white element',
      'rgba(255, 255, 255, 0.85)',
      [{ color: 'rgb(255, 255, 255)' }],
      1,
      1.01,
    ],
    // translucent layers are skipped to the opaque one and painted over it
    [
      'text on a transparent element inside a dark card',
      'rgba(255, 255, 255, 0.85)',
      [
        { color: 'rgba(0, 0, 0, 0)' },
        { color: 'rgb(20, 20, 20)' },
        { color: 'rgb(255, 255, 255)' },
      ],
      13,
      15,
    ],
    [
      'no opaque layer: the white canvas',
      'rgb(255, 255, 255)',
      [{ color: 'transparent' }],
      1,
      1.01,
    ],
    // the worst stop of a gradient counts
    [
      'white text on a gradient with a light stop',
      'rgb(255, 255, 255)',
      [
        {
          color: 'transparent',
          gradient: 'linear-gradient(135deg, rgb(24, 144, 255), rgb(250, 250, 250))',
        },
      ],
      1,
      1.1,
    ],
  ])('%s', (_name, text, layers, min, max) => {
    const ratio = textContrast(text, layers);
    expect(ratio).toBeGreaterThanOrEqual(min);
    expect(ratio).toBeLessThanOrEqual(max);
  });

  it('paints translucent layers in order, nearest on top', () => {
    const [bg] = backdrops([
      { color: 'rgba(255, 0, 0, 0.5)' },
      { color: 'rgba(0, 0, 255, 0.5)' },
      { color: 'rgb(0, 0, 0)' },
    ]);
    // blue over black gives (0,0,127.5); red over that gives (127.5,0,63.75)
    expect(bg.r).toBeCloseTo(127.5);
    expect(bg.g).toBe(0);
    expect(bg.b).toBeCloseTo(63.75);
  });

  it('refuses a colour it cannot read instead of passing it', () => {
    expect(() => textContrast('color(srgb 1 1 1)', [])).toThrow(/unreadable/);
  });
});
