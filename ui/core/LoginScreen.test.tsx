import { Suspense } from 'react';
import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../admin/signIn/Login', () => ({
  default: function FakeLogin() {
    return <div>sign-in form</div>;
  },
}));

describe('LoginScreen', () => {
  // One module instance per case: whether the screen's module is already in is module state.
  it.each([
    { loadedFirst: false, firstPaint: 'loading' },
    { loadedFirst: true, firstPaint: 'sign-in form' },
  ])('with the module loaded beforehand: $loadedFirst, the first paint shows $firstPaint', async ({ loadedFirst, firstPaint }) => {
    vi.resetModules();
    const { default: LoginScreen, loadLoginScreen } = await import('./LoginScreen');
    if (loadedFirst) await loadLoginScreen();
    render(
      <Suspense fallback={<div>loading</div>}>
        <LoginScreen />
      </Suspense>,
    );
    expect(screen.getByText(firstPaint)).toBeInTheDocument();
    expect(await screen.findByText('sign-in form')).toBeInTheDocument();
  });
});
