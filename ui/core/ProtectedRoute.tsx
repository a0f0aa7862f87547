import { Suspense, useEffect, useState, type ReactNode } from 'react';
import { useAuthStore } from './useAuthStore';
import LoginScreen from './LoginScreen';
import PageLoading, { FullWindowSpin } from './PageLoading';

/**
 * Guards a screen: shows the sign-in screen in its place (at the same address)
 * until the session store holds both a token and a user.
 */
export default function ProtectedRoute({ children }: { children: ReactNode }) {
  const [initialised, setInitialised] = useState(false);
  const token = useAuthStore((s) => s.token);
  const user = useAuthStore((s) => s.user);

  useEffect(() => {
    useAuthStore.getState().init();
    setInitialised(true);
  }, []);

  if (!initialised) return <FullWindowSpin />;
  if (!token || !user) {
    return (
      <Suspense fallback={<PageLoading />}>
        <LoginScreen />
      </Suspense>
    );
  }
  return <>{children}</>;
}
