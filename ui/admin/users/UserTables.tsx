// The account table and the invitation table of the users screen.
import { Avatar, Button, Popconfirm, Space, Table, Tag, Typography, theme } from 'antd';
import { CheckCircleOutlined, ClockCircleOutlined, CloseCircleOutlined } from '@ant-design/icons';
import type { UserRecord } from '../../core/types';
import { formatServerTime } from '../../core/serverTime';
import {
  invitationState,
  monthlyBudgetText,
  roleLook,
  type Invitation,
  type InvitationState,
} from './userRecords';

function RoleTag({ role }: { role: string }) {
  const look = roleLook(role);
  return look.color ? <Tag color={look.color}>{look.label}</Tag> : <>{look.label}</>;
}

function UserCell({ user }: { user: UserRecord }) {
  const { token } = theme.useToken();
  const shown = user.nickname || user.username || '';
  return (
    <Space>
      <Avatar style={{ background: token.colorPrimary }}>{shown.charAt(0)}</Avatar>
      <div>
        <div style={{ fontWeight: 500 }}>{shown}</div>
        <Typography.Text
          type="secondary"
          style={{ fontSize: 12 }}
        >{`@${user.username}`}</Typography.Text>
      </div>
    </Space>
  );
}

export function AccountTable({
  users,
  loading,
  onEdit,
  onDelete,
}: {
  users: UserRecord[];
  loading: boolean;
  onEdit: (user: UserRecord) => void;
  onDelete: (user: UserRecord) => void;
}) {
  return (
    <Table<UserRecord>
      rowKey="id"
      loading={loading}
      dataSource={users}
      pagination={{ pageSize: 10 }}
      columns={[
        { title: '用户', key: 'user', render: (_, user) => <UserCell user={user} /> },
        { title: '邮箱', dataIndex: 'email' },
        { title: '角色', dataIndex: 'role', render: (role: string) => <RoleTag role={role} /> },
        {
          title: '每月预算',
          dataIndex: 'monthly_budget_yuan',
          render: (limit: number | null | undefined) => monthlyBudgetText(limit),
        },
        {
          title: '状态',
          dataIndex: 'is_active',
          render: (active: boolean) =>
            active ? <Tag color="green">正常</Tag> : <Tag color="red">禁用</Tag>,
        },
        {
          title: '创建时间',
          dataIndex: 'created_at',
          render: (at: string) => formatServerTime(at),
        },
        {
          title: '操作',
          key: 'actions',
          render: (_, user) => (
            <Space>
              <Button type="text" size="small" onClick={() => onEdit(user)}>
                编辑
              </Button>
              {user.role !== 'super_admin' && (
                <Popconfirm
                  title="确定要删除该用户吗？"
                  okText="确定"
                  cancelText="取消"
                  onConfirm={() => onDelete(user)}
                >
                  <Button type="text" size="small" danger>
                    删除
                  </Button>
                </Popconfirm>
              )}
            </Space>
          ),
        },
      ]}
    />
  );
}

const STATE_TAGS: Record<InvitationState, { color: string; text: string; icon: React.ReactNode }> =
  {
    used: { color: 'green', text: '已使用', icon: <CheckCircleOutlined /> },
    expired: { color: 'red', text: '已过期', icon: <CloseCircleOutlined /> },
    valid: { color: 'blue', text: '有效', icon: <ClockCircleOutlined /> },
  };

export function InvitationTable({
  invitations,
  loading,
  onCopy,
  onDelete,
}: {
  invitations: Invitation[];
  loading: boolean;
  onCopy: (code: string) => void;
  onDelete: (code: string) => void;
}) {
  return (
    <Table<Invitation>
      rowKey="code"
      loading={loading}
      dataSource={invitations}
      pagination={{ pageSize: 10 }}
      columns={[
        {
          title: '邀请码',
          dataIndex: 'code',
          render: (code: string) => (
            <Space>
              <Typography.Text code>{code}</Typography.Text>
              <Button type="text" size="small" onClick={() => onCopy(code)}>
                复制链接
              </Button>
            </Space>
          ),
        },
        {
          title: '角色',
          dataIndex: 'role',
          render: (role: string) =>
            role === 'user' ? <Tag color="blue">普通用户</Tag> : <Tag>访客</Tag>,
        },
        {
          title: '状态',
          key: 'state',
          render: (_, invitation) => {
            const tag = STATE_TAGS[invitationState(invitation)];
            return (
              <Tag color={tag.color} icon={tag.icon}>
                {tag.text}
              </Tag>
            );
          },
        },
        {
          title: '过期时间',
          dataIndex: 'expires_at',
          render: (at?: string | null) => formatServerTime(at),
        },
        {
          title: '操作',
          key: 'actions',
          render: (_, invitation) => (
            <Popconfirm
              title="确定要删除此邀请码吗？"
              okText="确定"
              cancelText="取消"
              onConfirm={() => onDelete(invitation.code)}
            >
              <Button type="text" size="small" danger>
                删除
              </Button>
            </Popconfirm>
          ),
        },
      ]}
    />
  );
}
