import { useEffect, useState, type ReactNode } from 'react';
import { theme as antTheme } from 'antd';
import BusyNotice from './BusyNotice';
import ErrorBoundary from './ErrorBoundary';
import LoginScreen from './LoginScreen';
import { MessageFrame } from './notices';
import { getToken, getUser } from './request';
import { ChunkScreen, screenChunk } from './screenChunk';
import FrameTheme from './theme/FrameTheme';
import { whenIdle } from './idle';
import { useAuthStore } from './useAuthStore';
import './global.css';

/** The route table and the screens' frame. */
const routedScreens = screenChunk(() => import('./AppRoutes'));

/**
 * Starts loading the screen at `path`. The table of screens is a small chunk of its own (it
 * names every screen's files), so that the sign-in screen's first chunk does not carry it.
 */
const preloadScreen = (path: string) =>
  void import('./screenChunks').then(
    ({ preloadScreenAt }) => preloadScreenAt(path),
    () => undefined,
  );

/**
 * Asks for the route table and the screen at the address at once, side by side, when this
 * start shows them (before the first render, which takes a while of its own).
 */
export function loadStartScreens() {
  if (startsAtSignIn()) return;
  void routedScreens.load().catch(() => undefined);
  preloadScreen(window.location.pathname);
}

/**
 * Whether this start shows the sign-in screen on its own: no session is stored, and the
 * address is not the registration's (the one signed-out screen that is not sign-in).
 */
export function startsAtSignIn(): boolean {
  return window.location.pathname !== '/register' && !(getToken() && getUser());
}

/**
 * A signed-out start shows the sign-in screen alone, without the route table, which loads
 * while the user types. Once signed in, the routed screens take over at the same address and
 * keep it from then on (signing out later is the guarded routes' business).
 */
function Screens() {
  const [signInAlone, setSignInAlone] = useState(startsAtSignIn);
  const signedIn = useAuthStore((s) => Boolean(s.token && s.user));
  const signingIn = useAuthStore((s) => s.loading);
  if (signInAlone && signedIn) setSignInAlone(false);
  // Signed out, the route table loads while the user types (signed in, loadStartScreens asked
  // for it before the first render), and the home screen that signing in leads to once the
  // sign-in is sent.
  useEffect(() => {
    if (!signInAlone) return;
    return whenIdle(() => void routedScreens.load().catch(() => undefined));
  }, [signInAlone]);
  useEffect(() => {
    if (signInAlone && signingIn) preloadScreen('/');
  }, [signInAlone, signingIn]);
  if (signInAlone) return <LoginScreen />;
  return <ChunkScreen chunk={routedScreens} />;
}

/** Fills the window with the theme's layout background so a scheme change shows everywhere. */
function ThemedSurface({ children }: { children: ReactNode }) {
  const { token } = antTheme.useToken();
  return (
    <div
      className="orvanta-surface"
      style={{ minHeight: '100%', background: token.colorBgLayout, color: token.colorText }}
    >
      {children}
    </div>
  );
}

export default function App() {
  return (
    <ErrorBoundary>
      <FrameTheme>
        <MessageFrame>
          <BusyNotice />
          <ThemedSurface>
            <Screens />
          </ThemedSurface>
        </MessageFrame>
      </FrameTheme>
    </ErrorBoundary>
  );
}
