import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { newPuzzle } from './captcha';
import SliderCaptcha from './SliderCaptcha';

// With every random fraction 0.5 the hole's left edge is 60 + 80 = 140.
const HOLE = 140;

function setup() {
  const onSuccess = vi.fn();
  const onClose = vi.fn();
  renderScreen(<SliderCaptcha onSuccess={onSuccess} onClose={onClose} />);
  return { onSuccess, onClose };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const pieceLeft = () => screen.getByTestId('captcha-piece').style.left;

/** Presses the piece at x = 1000 and moves the pointer to put its left edge at `to`. */
function drag(to: number, release = true) {
  fireEvent.mouseDown(screen.getByTestId('captcha-piece'), { clientX: 1000 });
  fireEvent.mouseMove(screen.getByTestId('captcha-area'), { clientX: 1000 + to });
  if (release) fireEvent.mouseUp(screen.getByTestId('captcha-area'));
}

describe('SliderCaptcha', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('draws hole positions within 60…219 and 20…109 and one of five backgrounds', () => {
    for (const r of [0, 0.999999]) {
      const p = newPuzzle(() => r);
      expect([p.holeLeft, p.holeTop, p.background]).toEqual(r === 0 ? [60, 20, 0] : [219, 109, 4]);
    }
  });

  it.each([
    { offset: -7, passes: true },
    { offset: 7, passes: true },
    { offset: 0, passes: true },
    { offset: -8, passes: false },
    { offset: 8, passes: false },
  ])('releasing $offset px from the hole passes: $passes', ({ offset, passes }) => {
    const { onSuccess } = setup();
    advance(500);
    drag(HOLE + offset);
    expect(pieceLeft()).toBe(`${HOLE + offset}px`);
    if (passes) {
      expect(screen.getAllByText('验证成功').length).toBeGreaterThan(0);
      advance(799);
      expect(onSuccess).not.toHaveBeenCalled();
      advance(1);
      expect(onSuccess).toHaveBeenCalledTimes(1);
      // once verified, further presses and moves do nothing
      drag(0);
      advance(2000);
      expect(pieceLeft()).toBe(`${HOLE + offset}px`);
      expect(onSuccess).toHaveBeenCalledTimes(1);
    } else {
      expect(screen.getByText('验证失败，请重试')).toBeInTheDocument();
      advance(600);
      expect(screen.getByText('加载中...')).toBeInTheDocument();
      advance(500);
      expect(pieceLeft()).toBe('0px');
      expect(onSuccess).not.toHaveBeenCalled();
    }
  });

  it.each([
    { to: 5000, left: '230px' },
    { to: -300, left: '0px' },
    { to: 230, left: '230px' },
  ])('clamps a pointer at $to to $left', ({ to, left }) => {
    setup();
    advance(500);
    drag(to, false);
    expect(pieceLeft()).toBe(left);
    expect(screen.getByTestId('captcha-handle').style.left).toBe(`${parseInt(left) + 2}px`);
  });

  it('ignores presses while loading', () => {
    setup();
    fireEvent.mouseDown(screen.getByTestId('captcha-handle'), { clientX: 1000 });
    fireEvent.mouseMove(screen.getByTestId('captcha-track'), { clientX: 1100 });
    advance(500);
    fireEvent.mouseMove(screen.getByTestId('captcha-area'), { clientX: 1100 });
    expect(pieceLeft()).toBe('0px');
  });

  it('a drag started on the handle follows the pointer along the track', () => {
    setup();
    advance(500);
    fireEvent.mouseDown(screen.getByTestId('captcha-handle'), { clientX: 20 });
    fireEvent.mouseMove(screen.getByTestId('captcha-track'), { clientX: 20 + HOLE });
    fireEvent.mouseUp(window);
    expect(screen.getAllByText('验证成功').length).toBeGreaterThan(0);
  });

  it('leaving the picture area while dragging ends the drag and checks', () => {
    setup();
    advance(500);
    drag(50, false);
    fireEvent.mouseLeave(screen.getByTestId('captcha-area'));
    expect(screen.getByText('验证失败，请重试')).toBeInTheDocument();
  });

  it('closes on the backdrop and the close icon, not on a click inside the dialog', () => {
    const { onClose } = setup();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('captcha-backdrop'));
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('refresh starts a new puzzle with the piece back at 0', () => {
    setup();
    advance(500);
    drag(40, false);
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    expect(screen.getByText('加载中...')).toBeInTheDocument();
    advance(500);
    expect(pieceLeft()).toBe('0px');
  });
});
