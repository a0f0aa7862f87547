import { Suspense, lazy, useEffect, useState, type ReactNode } from 'react';
import { theme as antTheme } from 'antd';
import BusyNotice from './BusyNotice';
import ErrorBoundary from './ErrorBoundary';
import LoginScreen from './LoginScreen';
import { MessageFrame } from './notices';
import PageLoading from './PageLoading';
import { getToken, getUser } from './request';
import FrameTheme from './theme/FrameTheme';
import { whenIdle } from './idle';
import { useAuthStore } from './useAuthStore';
import './global.css';

/** Loads the route table and the screens' frame (once; later calls share the result). */
export const loadRoutedScreens = () => import('./AppRoutes');
const RoutedScreens = lazy(loadRoutedScreens);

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
  if (signInAlone && signedIn) setSignInAlone(false);
  useEffect(() => {
    if (!signInAlone) return;
    return whenIdle(() => void loadRoutedScreens().catch(() => undefined));
  }, [signInAlone]);
  if (signInAlone) return <LoginScreen />;
  return <RoutedScreens />;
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
            <Suspense fallback={<PageLoading />}>
              <Screens />
            </Suspense>
          </ThemedSurface>
        </MessageFrame>
      </FrameTheme>
    </ErrorBoundary>
  );
}
