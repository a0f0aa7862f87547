// Account administration of the super administrator: accounts and invitation links.
import { useCallback, useEffect, useState } from 'react';
import { App, Button, Card, Tabs, Typography } from 'antd';
import { TeamOutlined } from '@ant-design/icons';
import { useAuthStore } from '../../core/useAuthStore';
import type { UserRecord } from '../../core/types';
import AdminPage, { HomeButton } from '../AdminPage';
import { copyText } from '../../core/clipboard';
import { detailOf } from '../../core/errors';
import { AccountDialog, InviteDialog, type InviteForm } from './UserDialogs';
import { AccountTable, InvitationTable } from './UserTables';
import { invitationLink, type AccountForm, type Invitation } from './userRecords';
import { INVITATIONS_PATH, USERS_PATH, usersApi } from './usersApi';
import ScreenTitle from '../../core/ScreenTitle';

function Refusal() {
  return (
    <main style={{ textAlign: 'center', padding: 80 }}>
      <ScreenTitle look={3}>⚠️ 权限不足</ScreenTitle>
      <Typography.Text type="secondary">仅超级管理员可以访问此页面</Typography.Text>
    </main>
  );
}

/** Loads a list; an answer that is not a list (a refusal) leaves the shown one and toasts. */
function useList<T>(path: typeof USERS_PATH | typeof INVITATIONS_PATH, failure: string) {
  const { message } = App.useApp();
  const [list, setList] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await usersApi.list(path);
      if (!Array.isArray(answer.body)) throw new Error(failure);
      setList(answer.body as T[]);
    } catch {
      message.error(failure);
    } finally {
      setLoading(false);
    }
  }, [path, failure, message]);
  return { list, loading, load };
}

export default function Users() {
  const { message } = App.useApp();
  const token = useAuthStore((s) => s.token);
  const isSuperAdmin = useAuthStore((s) => s.user?.role === 'super_admin');
  const users = useList<UserRecord>(USERS_PATH, '加载用户失败');
  const invitations = useList<Invitation>(INVITATIONS_PATH, '加载邀请码失败');
  const [accountOpen, setAccountOpen] = useState(false);
  const [editing, setEditing] = useState<UserRecord | null>(null);
  const [inviteOpen, setInviteOpen] = useState(false);
  const loadUsers = users.load;
  const loadInvitations = invitations.load;

  useEffect(() => {
    if (!token || !isSuperAdmin) return;
    void loadUsers();
    void loadInvitations();
  }, [token, isSuperAdmin, loadUsers, loadInvitations]);

  if (!isSuperAdmin) return <Refusal />;

  const saveAccount = async (values: AccountForm) => {
    const verb = editing
      ? { done: '用户已更新', failed: '更新失败' }
      : { done: '用户已创建', failed: '创建失败' };
    try {
      const answer = editing
        ? await usersApi.update(editing.id, values, editing)
        : await usersApi.create(values);
      if (!answer.ok) {
        message.error(detailOf(answer.body) ?? verb.failed);
        return;
      }
      message.success(verb.done);
      void loadUsers();
      setAccountOpen(false);
    } catch {
      message.error('操作失败');
    }
  };

  const deleteAccount = async (user: UserRecord) => {
    try {
      const answer = await usersApi.remove(user.id);
      if (!answer.ok) {
        message.error(detailOf(answer.body) ?? '删除失败');
        return;
      }
      message.success('用户已删除');
      void loadUsers();
    } catch {
      message.error('删除失败');
    }
  };

  const createInvitation = async (values: InviteForm): Promise<boolean> => {
    try {
      const answer = await usersApi.invite(values.role, values.expires_hours);
      const code = (answer.body as { invite_code?: unknown } | null)?.invite_code;
      if (!answer.ok || typeof code !== 'string') {
        message.error(detailOf(answer.body) ?? '创建失败');
        return false;
      }
      message.success('邀请链接已创建');
      void loadInvitations();
      setInviteOpen(false);
      copyText(invitationLink(code));
      message.info('邀请链接已复制到剪贴板');
      return true;
    } catch {
      message.error('创建邀请失败');
      return false;
    }
  };

  const copyInvitation = (code: string) => {
    copyText(invitationLink(code));
    message.success('邀请链接已复制');
  };

  const deleteInvitation = async (code: string) => {
    try {
      const answer = await usersApi.removeInvitation(code);
      if (!answer.ok) {
        message.error(detailOf(answer.body) ?? '删除失败');
        return;
      }
      message.success('邀请码已删除');
      void loadInvitations();
    } catch {
      message.error('删除失败');
    }
  };

  const openAccount = (user: UserRecord | null) => {
    setEditing(user);
    setAccountOpen(true);
  };

  return (
    <AdminPage icon={<TeamOutlined />} title="用户管理" actions={<HomeButton />}>
      <Card>
        <Tabs
          items={[
            {
              key: 'users',
              label: '👥 用户列表',
              children: (
                <>
                  <Button
                    type="primary"
                    style={{ marginBottom: 16 }}
                    onClick={() => openAccount(null)}
                  >
                    创建用户
                  </Button>
                  <AccountTable
                    users={users.list}
                    loading={users.loading}
                    onEdit={openAccount}
                    onDelete={(user) => void deleteAccount(user)}
                  />
                </>
              ),
            },
            {
              key: 'invitations',
              label: '🔗 邀请链接',
              children: (
                <>
                  <Button
                    type="primary"
                    style={{ marginBottom: 16 }}
                    onClick={() => setInviteOpen(true)}
                  >
                    生成邀请链接
                  </Button>
                  <InvitationTable
                    invitations={invitations.list}
                    loading={invitations.loading}
                    onCopy={copyInvitation}
                    onDelete={(code) => void deleteInvitation(code)}
                  />
                </>
              ),
            },
          ]}
        />
      </Card>
      <AccountDialog
        open={accountOpen}
        editing={editing}
        onSubmit={(values) => void saveAccount(values)}
        onClose={() => setAccountOpen(false)}
      />
      <InviteDialog
        open={inviteOpen}
        onSubmit={createInvitation}
        onClose={() => setInviteOpen(false)}
      />
    </AdminPage>
  );
}
