import { useCallback, useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { App, Button, theme } from 'antd';
import { BulbOutlined, PlusOutlined, TeamOutlined } from '@ant-design/icons';
import { useInstanceStore } from '../../core/useInstanceStore';
import { useModelConfigStore } from '../../workspace';
import ScreenHeader, { accentGradient } from '../ScreenHeader';
import { useGroupStore } from '../useGroupStore';
import type { GroupMemberRecord, GroupRecord } from '../types';
import AddMemberDialog from './AddMemberDialog';
import GroupDetail, { NoSelection } from './GroupDetail';
import GroupFormDialog, { type GroupFields } from './GroupFormDialog';
import GroupList from './GroupList';
import './groups.css';

/** The groups screen: the user's groups, their members, and the ways into a group. */
export default function Groups() {
  const navigate = useNavigate();
  const { message, modal } = App.useApp();
  const { token } = theme.useToken();
  const groups = useGroupStore((s) => s.groups);
  // A group's address (where the quick builder leads) selects that group once it is loaded.
  const { groupId } = useParams();
  const [selectedId, setSelectedId] = useState<string | null>(groupId ?? null);
  const [addressed, setAddressed] = useState(groupId);
  if (groupId !== addressed) {
    setAddressed(groupId);
    setSelectedId(groupId ?? null);
  }
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<GroupRecord | null>(null);
  const [addingMember, setAddingMember] = useState(false);

  useEffect(() => {
    void useInstanceStore.getState().loadConfig();
    void useGroupStore.getState().loadGroups();
    void useModelConfigStore.getState().loadConfigs();
  }, []);

  const selected = groups.find((g) => g.id === selectedId) ?? null;

  const create = async ({ name, description, chatMode }: GroupFields) => {
    const id = await useGroupStore.getState().createGroup(name, description, chatMode);
    message.success('群组创建成功');
    setCreating(false);
    setSelectedId(id);
  };

  const saveEdit = async ({ name, description, chatMode }: GroupFields) => {
    if (!editing) return;
    await useGroupStore.getState().updateGroup(editing.id, { name, description, chatMode });
    message.success('群组已更新');
    setEditing(null);
  };

  const confirmDelete = useCallback(
    (group: GroupRecord) => {
      modal.confirm({
        title: '确认删除',
        content: '删除后无法恢复，确定要删除这个群组吗？',
        okText: '删除',
        okType: 'danger',
        cancelText: '取消',
        onOk: () => {
          // The store records a failure and keeps the group; the toast is shown at once.
          useGroupStore
            .getState()
            .deleteGroup(group.id)
            .catch(() => undefined);
          setSelectedId((current) => (current === group.id ? null : current));
          message.success('群组已删除');
        },
      });
    },
    [modal, message],
  );

  const removeMember = useCallback(
    (member: GroupMemberRecord) => {
      if (selectedId === null) return;
      useGroupStore
        .getState()
        .removeMember(selectedId, member.id)
        .catch(() => undefined);
      message.success('成员已移除');
    },
    [selectedId, message],
  );

  const openChat = useCallback(() => {
    if (selectedId !== null) navigate(`/groups/${selectedId}/chat`);
  }, [navigate, selectedId]);
  // The chat opens with the project board's start dialog.
  const startProject = useCallback(() => {
    if (selectedId !== null)
      navigate(`/groups/${selectedId}/chat`, { state: { startProject: '' } });
  }, [navigate, selectedId]);
  const openAddMember = useCallback(() => setAddingMember(true), []);

  return (
    <div style={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
      <ScreenHeader icon={<TeamOutlined />} title="协作群管理" onBack={() => navigate('/')}>
        <Button
          icon={<BulbOutlined />}
          style={{
            background: accentGradient(token),
            border: 'none',
            color: token.colorTextLightSolid,
          }}
          onClick={() => navigate('/quick-group')}
        >
          一键创建
        </Button>
        <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
          创建群组
        </Button>
      </ScreenHeader>
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <GroupList
          groups={groups}
          selectedId={selectedId}
          onSelect={setSelectedId}
          onEdit={setEditing}
          onDelete={confirmDelete}
        />
        <main style={{ flex: 1, minWidth: 0, overflowY: 'auto', padding: 24 }}>
          {selected ? (
            <GroupDetail
              group={selected}
              onOpenChat={openChat}
              onStartProject={startProject}
              onAddMember={openAddMember}
              onRemoveMember={removeMember}
            />
          ) : (
            <NoSelection />
          )}
        </main>
      </div>
      <GroupFormDialog
        open={creating}
        title="创建协作群"
        okText="创建"
        failurePrefix="创建失败: "
        logTag="创建群组失败:"
        onSubmit={create}
        onClose={() => setCreating(false)}
      />
      {editing && (
        <GroupFormDialog
          key={editing.id}
          open
          title="编辑群组"
          okText="保存"
          initial={{
            name: editing.name,
            description: editing.description ?? '',
            chatMode: editing.chatMode,
          }}
          failurePrefix="更新失败: "
          logTag="更新群组失败:"
          onSubmit={saveEdit}
          onClose={() => setEditing(null)}
        />
      )}
      <AddMemberDialog
        open={addingMember}
        groupId={selectedId}
        onClose={() => setAddingMember(false)}
      />
    </div>
  );
}
