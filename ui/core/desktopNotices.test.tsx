import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { excerpt, notifyDesktop, openRoute } from './desktopNotices';
import NoticeRoutes from './NoticeRoutes';

const NOTICE = { title: '研发群', body: '甲 的回复已完成', route: '/groups/g1/chat' };

/** A stand-in for the browser's Notification with its permission state. */
function stubNotification(permission: NotificationPermission) {
  const shown: { title: string; options: NotificationOptions; onclick: (() => void) | null }[] = [];
  const FakeNotification = vi.fn(function (
    this: { onclick: (() => void) | null; close: () => void },
    title: string,
    options: NotificationOptions,
  ) {
    this.onclick = null;
    this.close = vi.fn();
    shown.push(Object.assign(this, { title, options }));
  });
  const requestPermission = vi.fn(async () => permission);
  vi.stubGlobal('Notification', Object.assign(FakeNotification, { permission, requestPermission }));
  return { shown, requestPermission };
}

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

beforeEach(() => {
  vi.spyOn(document, 'hasFocus').mockReturnValue(false);
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('in a browser (serve mode)', () => {
  it('shows a granted notice; a click focuses the window and opens its route', () => {
    const { shown } = stubNotification('granted');
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
    const opened = vi.fn();
    window.addEventListener('orvanta-open-route', opened);
    expect(notifyDesktop(NOTICE)).toBe(true);
    expect(shown).toMatchObject([
      { title: '研发群', options: { body: '甲 的回复已完成', tag: '/groups/g1/chat' } },
    ]);
    shown[0].onclick!();
    window.removeEventListener('orvanta-open-route', opened);
    expect(focus).toHaveBeenCalled();
    expect((opened.mock.calls[0][0] as CustomEvent).detail).toBe('/groups/g1/chat');
  });

  it.each(['default', 'denied'] as const)('shows nothing while permission is %s', (permission) => {
    const { shown } = stubNotification(permission);
    expect(notifyDesktop(NOTICE)).toBe(false);
    expect(shown).toEqual([]);
  });

  it('asks for permission once, at the first click', async () => {
    const { requestPermission } = stubNotification('default');
    render(
      <MemoryRouter>
        <NoticeRoutes />
      </MemoryRouter>,
    );
    expect(requestPermission).not.toHaveBeenCalled();
    window.dispatchEvent(new Event('pointerdown'));
    window.dispatchEvent(new Event('pointerdown'));
    window.dispatchEvent(new KeyboardEvent('keydown'));
    expect(requestPermission).toHaveBeenCalledTimes(1);
  });
});

describe('a clicked notice', () => {
  it.each([
    { route: '/groups/g1/chat', where: '/groups/g1/chat' },
    { route: '//example.com/x', where: '/' },
    { route: '/\\example.com', where: '/' },
    { route: 'https://example.com/', where: '/' },
  ])('with the route $route leaves the window at $where', ({ route, where }) => {
    render(
      <MemoryRouter>
        <NoticeRoutes />
        <Where />
      </MemoryRouter>,
    );
    act(() => openRoute(route));
    expect(screen.getByTestId('where').textContent).toBe(where);
  });
});

it('keeps a notice body to one short line', () => {
  expect(excerpt('  第一行\n\n第二行  ')).toBe('第一行 第二行');
  expect(excerpt('一'.repeat(100))).toBe(`${'一'.repeat(79)}…`);
});
