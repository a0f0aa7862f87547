import {
  ApiOutlined,
  BarChartOutlined,
  CloudServerOutlined,
  FolderOutlined,
  SafetyOutlined,
  SettingOutlined,
  TeamOutlined,
} from '@ant-design/icons';
import type { ReactNode } from 'react';

/** The icon of each navigation key, shown by the home screen's bar and the settings list. */
export const NAV_ICONS: Record<string, ReactNode> = {
  groups: <TeamOutlined />,
  'model-configs': <ApiOutlined />,
  settings: <SettingOutlined />,
  'route-stats': <BarChartOutlined />,
  'platform-instances': <CloudServerOutlined />,
  files: <FolderOutlined />,
  'role-permissions': <SafetyOutlined />,
};
