// The routed screens: the address decides the screen, each screen loads on its own (and shows
// at once when its chunk is already there). Signed-out starts show the sign-in screen without
// this part; it comes in after sign-in.
import { Suspense, lazy, useLayoutEffect, useState, type ReactNode } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { App as AntApp } from 'antd';
import SignInRoute from './SignInRoute';
import NoticeRoutes from './NoticeRoutes';
import { useMessageHandOver } from './notices';
import PageLoading from './PageLoading';
import ProtectedRoute from './ProtectedRoute';
import { ChunkScreen } from './screenChunk';
import { ROUTE_CHUNKS } from './screenChunks';
import { useSearchHotkey, useSearchPanel } from './searchPanel';

const SearchPanel = lazy(() => import('../workspace/search/SearchPanel'));

function guarded(screen: ReactNode) {
  return <ProtectedRoute>{screen}</ProtectedRoute>;
}

/** The route table. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<SignInRoute />} />
      {ROUTE_CHUNKS.map(([path, chunk]) => {
        const screen = <ChunkScreen chunk={chunk} />;
        // Registering is for the signed-out; every other screen is behind the sign-in.
        return (
          <Route key={path} path={path} element={path === '/register' ? screen : guarded(screen)} />
        );
      })}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

/** The search panel over every screen, loaded the first time it opens; Ctrl+K opens it. */
function SearchHost() {
  useSearchHotkey();
  const open = useSearchPanel((s) => s.open);
  const [wanted, setWanted] = useState(false);
  if (open && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <SearchPanel />
    </Suspense>
  );
}

/** Inside the toolkit's `App`: the frame's messages show in this `App`'s list while it is up. */
function TakeOverMessages() {
  const { message } = AntApp.useApp();
  const handOver = useMessageHandOver();
  useLayoutEffect(() => {
    handOver(message);
    return () => handOver(null);
  }, [handOver, message]);
  return null;
}

/** The route table in the browser's address, with the toolkit's dialogs and notifications. */
export default function RoutedScreens() {
  return (
    <AntApp style={{ height: '100%' }}>
      <TakeOverMessages />
      <BrowserRouter>
        <NoticeRoutes />
        <Suspense fallback={<PageLoading />}>
          <AppRoutes />
        </Suspense>
        <SearchHost />
      </BrowserRouter>
    </AntApp>
  );
}
