// The routed screens: the address decides the screen, each screen loads on its own. Signed-out
// starts show the sign-in screen without this part; it comes in after sign-in.
import { Suspense, lazy, useLayoutEffect, useState, type ReactNode } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { App as AntApp } from 'antd';
import LoginScreen from './LoginScreen';
import NoticeRoutes from './NoticeRoutes';
import { useMessageHandOver } from './notices';
import PageLoading from './PageLoading';
import ProtectedRoute from './ProtectedRoute';
import { useSearchHotkey, useSearchPanel } from './searchPanel';

const Register = lazy(() => import('../admin/register/Register'));
const Settings = lazy(() => import('../admin/settings/Settings'));
const Dashboard = lazy(() => import('../workspace/home/Dashboard'));
const ModelConfigs = lazy(() => import('../workspace/modelConfigs/ModelConfigs'));
const GroupChat = lazy(() => import('../groups/chat/GroupChat'));
const Groups = lazy(() => import('../groups/screen/Groups'));
const QuickGroup = lazy(() => import('../groups/quick/QuickGroup'));
const RouteStats = lazy(() => import('../workspace/routeStats/RouteStats'));
const PlatformInstances = lazy(() => import('../workspace/platformInstances/PlatformInstances'));
const Users = lazy(() => import('../admin/users/Users'));
const Files = lazy(() => import('../admin/files/Files'));
const RolePermissions = lazy(() => import('../admin/roles/RolePermissions'));
const SearchPanel = lazy(() => import('../workspace/search/SearchPanel'));

function guarded(screen: ReactNode) {
  return <ProtectedRoute>{screen}</ProtectedRoute>;
}

/** The route table. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginScreen />} />
      <Route path="/register" element={<Register />} />
      <Route path="/" element={guarded(<Dashboard />)} />
      <Route path="/settings" element={guarded(<Settings />)} />
      <Route path="/model-configs" element={guarded(<ModelConfigs />)} />
      <Route path="/groups" element={guarded(<Groups />)} />
      <Route path="/groups/:groupId/chat" element={guarded(<GroupChat />)} />
      <Route path="/groups/:groupId" element={guarded(<Groups />)} />
      <Route path="/quick-group" element={guarded(<QuickGroup />)} />
      <Route path="/route-stats" element={guarded(<RouteStats />)} />
      <Route path="/platform-instances" element={guarded(<PlatformInstances />)} />
      <Route path="/users" element={guarded(<Users />)} />
      <Route path="/files" element={guarded(<Files />)} />
      <Route path="/role-permissions" element={guarded(<RolePermissions />)} />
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
