// Geometry and acceptance of the slider check.

export const AREA_WIDTH = 300;
export const AREA_HEIGHT = 180;
export const PIECE_SIZE = 60;
/** Largest slider position: 300 − 60 − 10. */
export const MAX_SLIDER = AREA_WIDTH - PIECE_SIZE - 10;
/** Positions closer than this to the hole pass. */
export const TOLERANCE = 8;

export const LOADING_MS = 500;
export const SUCCESS_DELAY_MS = 800;
export const RETRY_DELAY_MS = 600;

export const BACKGROUNDS = [
  ['#667eea', '#764ba2'],
  ['#f093fb', '#f5576c'],
  ['#4facfe', '#00f2fe'],
  ['#43e97b', '#38f9d7'],
  ['#fa709a', '#fee140'],
] as const;

export interface Puzzle {
  holeLeft: number;
  holeTop: number;
  background: number;
}

/** Three independent random fractions: hole left 60…219, hole top 20…109, background 0…4. */
export function newPuzzle(random: () => number = Math.random): Puzzle {
  return {
    holeLeft: 60 + Math.floor(random() * 160),
    holeTop: 20 + Math.floor(random() * 90),
    background: Math.floor(random() * BACKGROUNDS.length),
  };
}

export function clampSlider(position: number): number {
  return Math.min(MAX_SLIDER, Math.max(0, position));
}

export function accepts(position: number, holeLeft: number): boolean {
  return Math.abs(position - holeLeft) < TOLERANCE;
}
