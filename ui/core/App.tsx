import { Suspense, lazy, type ReactNode } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { App as AntApp, theme as antTheme } from 'antd';
import BusyNotice from './BusyNotice';
import ErrorBoundary from './ErrorBoundary';
import LoginScreen from './LoginScreen';
import PageLoading from './PageLoading';
import ProtectedRoute from './ProtectedRoute';
import FrameTheme from './theme/FrameTheme';
import './global.css';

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
        <AntApp style={{ height: '100%' }}>
          <BusyNotice />
          <ThemedSurface>
            <BrowserRouter>
              <Suspense fallback={<PageLoading />}>
                <AppRoutes />
              </Suspense>
            </BrowserRouter>
          </ThemedSurface>
        </AntApp>
      </FrameTheme>
    </ErrorBoundary>
  );
}
