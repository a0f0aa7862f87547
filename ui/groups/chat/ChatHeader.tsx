import { memo, type ReactNode } from 'react';
import { Avatar, Button, Dropdown, Space, Tooltip, Typography, theme } from 'antd';
import {
  ArrowLeftOutlined,
  DownloadOutlined,
  ReloadOutlined,
  RocketOutlined,
  SearchOutlined,
  SettingOutlined,
  TeamOutlined,
  WifiOutlined,
} from '@ant-design/icons';
import { accentGradient, headerBarStyle, runningGradient } from '../ScreenHeader';
import type { GroupRecord } from '../types';
import './chat.css';
import ScreenTitle from '../../core/ScreenTitle';

interface Props {
  group: Pick<GroupRecord, 'name' | 'members' | 'chatMode'>;
  connected: boolean;
  /** Every reconnect attempt of the live channel failed. */
  gaveUp: boolean;
  /** Tries the live channel again after it gave up. */
  onRetry: () => void;
  workflowRunning: boolean;
  onBack: () => void;
  onBoard: () => void;
  onRefresh: () => void;
  onExport: (format: 'markdown' | 'json') => void;
  onToggleMode: () => void;
  onSettings: () => void;
  /** The group's spend, shown before the tools. */
  spend?: ReactNode;
  /** Opens the search panel. */
  onSearch?: () => void;
}

/** The live indicator's text once every reconnect attempt has failed; a click tries again. */
export const LIVE_GAVE_UP = '实时连接断开，已停止重试，点击重新连接';

/** The group's name and counts, and its tools. */
const ChatHeader = memo(function ChatHeader(props: Props) {
  const { group, connected, gaveUp, workflowRunning } = props;
  const liveText = connected ? '实时连接已建立' : gaveUp ? LIVE_GAVE_UP : '实时连接断开';
  const { token } = theme.useToken();
  const active = group.members.filter((m) => m.is_active !== false).length;
  const turnBased = group.chatMode === 'turn-based';
  const boardBackground = workflowRunning ? runningGradient(token) : accentGradient(token);

  return (
    <header style={headerBarStyle(token)}>
      <Button type="text" aria-label="返回" icon={<ArrowLeftOutlined />} onClick={props.onBack} />
      <Avatar style={{ background: token.colorPrimary }} icon={<TeamOutlined />} />
      <div style={{ minWidth: 0 }}>
        <ScreenTitle look={5} style={{ margin: 0 }} ellipsis>
          {group.name}
        </ScreenTitle>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          {group.members.length} 位成员 · {active} 启用
        </Typography.Text>
      </div>
      <Space style={{ marginLeft: 'auto' }}>
        {props.spend}
        <Tooltip title={liveText}>
          <Button
            type="text"
            aria-label={liveText}
            data-connected={connected}
            data-gave-up={!connected && gaveUp}
            onClick={!connected && gaveUp ? props.onRetry : undefined}
            icon={
              <WifiOutlined style={{ color: connected ? token.colorSuccess : token.colorError }} />
            }
          />
        </Tooltip>
        <Button
          icon={<RocketOutlined />}
          onClick={props.onBoard}
          data-running={workflowRunning}
          style={{ background: boardBackground, color: token.colorTextLightSolid, border: 'none' }}
        >
          项目看板
          {workflowRunning && (
            <span className="chat-pulse-dot" style={{ background: token.colorTextLightSolid }} />
          )}
        </Button>
        {props.onSearch && (
          <Tooltip title="搜索 (Ctrl+K)">
            <Button aria-label="搜索" icon={<SearchOutlined />} onClick={props.onSearch} />
          </Tooltip>
        )}
        <Tooltip title="刷新">
          <Button aria-label="刷新" icon={<ReloadOutlined />} onClick={props.onRefresh} />
        </Tooltip>
        <Dropdown
          placement="bottomRight"
          menu={{
            items: [
              { key: 'markdown', label: 'Markdown 格式' },
              { key: 'json', label: 'JSON 格式' },
            ],
            onClick: ({ key }) => props.onExport(key as 'markdown' | 'json'),
          }}
        >
          <Tooltip title="导出聊天记录">
            <Button aria-label="导出聊天记录" icon={<DownloadOutlined />} />
          </Tooltip>
        </Dropdown>
        <Tooltip title={turnBased ? '轮流发言模式' : '自由发言模式'}>
          <Button onClick={props.onToggleMode}>{turnBased ? '轮流' : '自由'}</Button>
        </Tooltip>
        <Tooltip title="群组设置">
          <Button aria-label="群组设置" icon={<SettingOutlined />} onClick={props.onSettings} />
        </Tooltip>
      </Space>
    </header>
  );
});

export default ChatHeader;
