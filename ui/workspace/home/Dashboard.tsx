import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  App,
  Avatar,
  Button,
  Divider,
  Dropdown,
  Empty,
  Input,
  Layout,
  Space,
  Spin,
  Tag,
  Typography,
  theme,
  type MenuProps,
} from 'antd';
import {
  CloudServerOutlined,
  CompassOutlined,
  PlusOutlined,
  RobotOutlined,
  SearchOutlined,
} from '@ant-design/icons';
import { useOpenLink } from '../../core/openLink';
import { BASE_URL } from '../../core/request';
import { useAuthStore } from '../../core/useAuthStore';
import { useInstanceStore, type InstanceRecord } from '../../core/useInstanceStore';
import { useGroupStore } from '../../groups';
import { errorText } from '../../core/errors';
import {
  ALL_GROUPS,
  buildConsoleUrl,
  distinctGroups,
  filterInstances,
  homeNavItems,
  onlineCount,
  sectionsByGroup,
} from './home';
import InstanceDetailPanel from './InstanceDetailPanel';
import InstanceEditor from '../instanceEditor/InstanceEditor';
import InstanceList from './InstanceList';
import TopNav from './TopNav';
import PlatformInstanceCreateDialog from '../instanceEditor/PlatformInstanceCreateDialog';
import { useModelConfigStore } from '../modelConfigs/useModelConfigStore';
import ConversationPanel from '../conversation/ConversationPanel';
import { boundConfig } from '../conversation/routing';
import { useConversation } from '../conversation/useConversation';
import { useOpenFromAddress, type OpenAt } from './useOpenFromAddress';
import { COMING_SOON, hasScreen } from '../../core/screens';
import { useSearchPanel } from '../../core/searchPanel';
import { VERSION_LABEL } from '../../core/version';
import ScreenTitle from '../../core/ScreenTitle';

/**
 * The search input keeps its own text so that a keystroke redraws only the input; the list
 * follows in a transition that typing can interrupt.
 */
const SearchBox = memo(function SearchBox({ onSearch }: { onSearch: (text: string) => void }) {
  const [text, setText] = useState('');
  return (
    <Input
      allowClear
      prefix={<SearchOutlined />}
      placeholder="搜索实例..."
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const next = e.target.value;
        startTransition(() => onSearch(next));
      }}
    />
  );
});

const TopBar = memo(function TopBar({ instances }: { instances: InstanceRecord[] }) {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const openLink = useOpenLink();
  const { token } = theme.useToken();
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);
  /** Opens a built screen; announces one that is not built yet. */
  const go = (path: string) => (hasScreen(path) ? navigate(path) : message.info(COMING_SOON));
  const navItems = homeNavItems(user);
  const spacer = useRef<HTMLSpanElement>(null);
  const displayName = user?.nickname || user?.username || '';
  const initial = (user?.nickname || user?.username || 'U').charAt(0);
  const isSuperAdmin = user?.role === 'super_admin';
  const menu: MenuProps['items'] = [
    ...(isSuperAdmin ? [{ key: 'users', label: '用户管理', onClick: () => go('/users') }] : []),
    { key: 'logout', label: '退出登录', danger: true, onClick: logout },
  ];

  return (
    <Layout.Header
      style={{
        background: token.colorBgContainer,
        color: token.colorText,
        display: 'flex',
        alignItems: 'center',
        padding: '0 16px',
        borderBottom: `1px solid ${token.colorBorderSecondary}`,
      }}
    >
      <RobotOutlined style={{ fontSize: 24, color: token.colorPrimary }} />
      <ScreenTitle look={4} style={{ margin: '0 8px', whiteSpace: 'nowrap' }}>
        Orvanta
      </ScreenTitle>
      <Tag color="blue" style={{ flexShrink: 0 }}>
        {VERSION_LABEL}
      </Tag>
      <Divider orientation="vertical" />
      <TopNav items={navItems} onGo={go} spacer={spacer} />
      <Divider orientation="vertical" />
      <Button
        type="text"
        icon={<CompassOutlined />}
        onClick={() => openLink(`${BASE_URL}/hub/`)}
        style={{ flexShrink: 0 }}
      >
        实例导航
      </Button>
      <Button
        type="text"
        icon={<SearchOutlined />}
        onClick={() => useSearchPanel.getState().show()}
        style={{ flexShrink: 0 }}
      >
        搜索
      </Button>
      <span ref={spacer} style={{ flex: 1 }} />
      <span
        className="online-count"
        style={{ whiteSpace: 'nowrap' }}
      >{`在线: ${onlineCount(instances)}/${instances.length}`}</span>
      <Divider orientation="vertical" />
      <Dropdown menu={{ items: menu }} trigger={['hover']}>
        <Space style={{ cursor: 'pointer', flexShrink: 0 }} className="user-menu">
          <Avatar style={{ background: token.colorPrimary }}>{initial}</Avatar>
          <span>{displayName}</span>
          {isSuperAdmin && <Tag color="red">超管</Tag>}
        </Space>
      </Dropdown>
    </Layout.Header>
  );
});

export default function Dashboard() {
  const { message } = App.useApp();
  const openLink = useOpenLink();
  const { token } = theme.useToken();
  const instances = useInstanceStore((s) => s.instances);
  const config = useInstanceStore((s) => s.config);
  const instancesLoading = useInstanceStore((s) => s.loading);
  const loadConfig = useInstanceStore((s) => s.loadConfig);
  const refreshInstanceStatus = useInstanceStore((s) => s.refreshInstanceStatus);
  const refreshAllInstanceStatus = useInstanceStore((s) => s.refreshAllInstanceStatus);
  const deleteInstance = useInstanceStore((s) => s.deleteInstance);
  const groups = useGroupStore((s) => s.groups);
  const loadGroups = useGroupStore((s) => s.loadGroups);
  const configs = useModelConfigStore((s) => s.configs);
  const loadConfigs = useModelConfigStore((s) => s.loadConfigs);

  const [search, setSearch] = useState('');
  const [groupFilter, setGroupFilter] = useState(ALL_GROUPS);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [editor, setEditor] = useState<{
    open: boolean;
    instance: InstanceRecord | null;
    generation: number;
  }>({ open: false, instance: null, generation: 0 });
  const [createOpen, setCreateOpen] = useState(false);
  const [chatOpen, setChatOpen] = useState(false);

  useEffect(() => {
    void loadConfig();
    void loadGroups();
    void loadConfigs();
  }, [loadConfig, loadGroups, loadConfigs]);

  useEffect(() => {
    const seconds = config?.refreshInterval ?? 0;
    if (!config || !(seconds > 0)) return;
    const timer = setInterval(() => void refreshAllInstanceStatus(), seconds * 1000);
    return () => clearInterval(timer);
  }, [config, refreshAllInstanceStatus]);

  const sections = useMemo(
    () => sectionsByGroup(filterInstances(instances, search, groupFilter)),
    [instances, search, groupFilter],
  );
  const groupTags = useMemo(() => distinctGroups(instances), [instances]);
  const selected = selectedId ? instances.find((i) => i.id === selectedId) : undefined;
  const chatConfig = boundConfig(selected?.modelConfigIds, configs);
  const chat = useConversation(selected, chatConfig);
  const { startFresh } = chat;
  const startChat = useCallback(() => {
    startFresh();
    setChatOpen(true);
  }, [startFresh]);
  const [openAt, setOpenAt] = useState<OpenAt | null>(null);
  useOpenFromAddress(
    instances,
    useCallback(
      (instanceId: string, at: OpenAt | null) => {
        setSelectedId(instanceId);
        if (!at) startFresh();
        setOpenAt(at);
        setChatOpen(true);
      },
      [startFresh],
    ),
  );

  const openEditor = useCallback((instance: InstanceRecord | null) => {
    setEditor((e) => ({ open: true, instance, generation: e.generation + 1 }));
  }, []);
  const closeCreate = useCallback(() => setCreateOpen(false), []);
  const closeEditor = useCallback(
    () => setEditor((e) => ({ ...e, open: false, instance: null })),
    [],
  );
  const refreshOne = useCallback(
    (id: string) => void refreshInstanceStatus(id),
    [refreshInstanceStatus],
  );
  const removeInstance = useCallback(
    async (instance: InstanceRecord) => {
      try {
        await deleteInstance(instance.id);
        message.success('实例已删除');
        setSelectedId((id) => (id === instance.id ? null : id));
      } catch (error) {
        message.error(`删除失败: ${errorText(error, '')}`);
      }
    },
    [deleteInstance, message],
  );

  return (
    <Layout style={{ height: '100vh' }}>
      <TopBar instances={instances} />
      <Layout>
        <Layout.Sider
          width={300}
          theme="light"
          collapsible
          collapsed={collapsed}
          onCollapse={setCollapsed}
          collapsedWidth={0}
          style={{ borderRight: `1px solid ${token.colorBorderSecondary}` }}
        >
          <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
            <div style={{ padding: 12, flexShrink: 0 }}>
              <SearchBox onSearch={setSearch} />
              <Button
                type="primary"
                block
                icon={<PlusOutlined />}
                style={{ marginTop: 12 }}
                onClick={() => openEditor(null)}
              >
                添加自有实例
              </Button>
              <Button
                block
                icon={<CloudServerOutlined />}
                style={{ marginTop: 8 }}
                onClick={() => setCreateOpen(true)}
              >
                创建OrvantaClaw
              </Button>
              <Divider style={{ margin: '12px 0' }} />
              <Typography.Text type="secondary">分组筛选</Typography.Text>
              <div
                className="group-filter"
                style={{ marginTop: 8, maxHeight: 120, overflowY: 'auto' }}
              >
                {[ALL_GROUPS, ...groupTags].map((g) => (
                  <Tag
                    key={g}
                    color={groupFilter === g ? 'blue' : undefined}
                    style={{ cursor: 'pointer', marginBottom: 4 }}
                    onClick={() => setGroupFilter(g)}
                  >
                    {g === ALL_GROUPS ? '全部' : g}
                  </Tag>
                ))}
              </div>
              <Divider style={{ margin: '12px 0 0' }} />
            </div>
            {instancesLoading ? (
              <div style={{ textAlign: 'center', padding: 24 }}>
                <Spin />
              </div>
            ) : sections.length === 0 ? (
              <Empty description="暂无实例" />
            ) : (
              <InstanceList
                sections={sections}
                selectedId={selectedId}
                onSelect={setSelectedId}
                onEdit={openEditor}
                onRefresh={refreshOne}
                onDelete={removeInstance}
              />
            )}
          </div>
        </Layout.Sider>
        <Layout.Content style={{ padding: 24, overflow: 'auto' }}>
          {selected ? (
            <InstanceDetailPanel
              instance={selected}
              groups={groups}
              configs={configs}
              onClose={() => setSelectedId(null)}
              onOpenConsole={() => openLink(buildConsoleUrl(selected))}
              onEdit={() => openEditor(selected)}
              onRefresh={() => refreshOne(selected.id)}
              onStartChat={startChat}
            />
          ) : (
            <div style={{ textAlign: 'center', marginTop: 120 }}>
              <RobotOutlined style={{ fontSize: 72, color: token.colorPrimary }} />
              <Typography.Title level={3}>选择一个实例开始操作</Typography.Title>
              <Typography.Text type="secondary">
                从左侧列表选择实例,或点击"添加实例"添加新的 OpenClaw
              </Typography.Text>
            </div>
          )}
        </Layout.Content>
      </Layout>
      <InstanceEditor
        key={editor.generation}
        open={editor.open}
        instance={editor.instance}
        onClose={closeEditor}
      />
      <PlatformInstanceCreateDialog open={createOpen} onClose={closeCreate} />
      <ConversationPanel
        open={chatOpen}
        instance={selected}
        config={chatConfig}
        chat={chat}
        openAt={openAt}
        onClose={() => {
          setChatOpen(false);
          setOpenAt(null);
        }}
      />
    </Layout>
  );
}
