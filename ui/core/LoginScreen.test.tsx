// A signed-out start draws the sign-in screen in the page's first render. Each case starts from
// fresh modules, so that no earlier case has loaded anything the screen needs.
import { render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';

vi.mock('../admin/signIn/Login', () => ({ default: () => <div>sign-in form</div> }));

afterEach(() => window.history.pushState({}, '', '/'));

it.each(['/login', '/settings'])(
  'signed out at %s, the first render shows the sign-in form, not a spinner',
  async (path) => {
    vi.resetModules();
    const { default: App } = await import('./App');
    localStorage.clear();
    window.history.pushState({}, '', path);
    render(<App />);
    expect(screen.getByText('sign-in form')).toBeInTheDocument();
    expect(screen.queryByText('加载中...')).not.toBeInTheDocument();
  },
);
