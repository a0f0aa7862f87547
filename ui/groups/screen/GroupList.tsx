import { memo } from 'react';
import { Avatar, Badge, Button, Dropdown, Empty, Tag, Typography, theme } from 'antd';
import { DeleteOutlined, EditOutlined, TeamOutlined } from '@ant-design/icons';
import type { GroupRecord } from '../types';

interface Props {
  groups: GroupRecord[];
  selectedId: string | null;
  onSelect: (groupId: string) => void;
  onEdit: (group: GroupRecord) => void;
  onDelete: (group: GroupRecord) => void;
}

export function StatusTag({ status }: { status: string }) {
  return status === 'active' ? <Tag color="green">活跃</Tag> : <Tag>{status}</Tag>;
}

/** The user's groups, in store order; a click selects one. */
const GroupList = memo(function GroupList({
  groups,
  selectedId,
  onSelect,
  onEdit,
  onDelete,
}: Props) {
  const { token } = theme.useToken();
  return (
    <aside
      aria-label="我的群组"
      style={{
        width: 320,
        flexShrink: 0,
        overflowY: 'auto',
        background: token.colorBgContainer,
        borderRight: `1px solid ${token.colorBorderSecondary}`,
      }}
    >
      <Typography.Text strong style={{ display: 'block', padding: 16 }}>
        我的群组 ({groups.length})
      </Typography.Text>
      {groups.length === 0 ? (
        <Empty description="暂无群组" />
      ) : (
        groups.map((group) => (
          // The row takes a click wherever it lands; the button inside it, beside the row's
          // menu rather than around it, names the row and selects it from the keyboard.
          <div
            key={group.id}
            className={`groups-row${group.id === selectedId ? ' is-selected' : ''}`}
            onClick={() => onSelect(group.id)}
          >
            <button
              type="button"
              className="groups-row-select"
              aria-pressed={group.id === selectedId}
            >
              <Badge count={group.members.length} size="small" showZero>
                <Avatar style={{ background: token.colorPrimary }} icon={<TeamOutlined />} />
              </Badge>
              <span className="groups-row-main">
                <span style={{ display: 'block' }}>
                  <Typography.Text strong ellipsis style={{ maxWidth: 150 }}>
                    {group.name}
                  </Typography.Text>{' '}
                  <StatusTag status={group.status} />
                </span>
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  {group.members.length} 位成员
                </Typography.Text>
              </span>
            </button>
            <span onClick={(e) => e.stopPropagation()}>
              <Dropdown
                trigger={['click']}
                menu={{
                  items: [
                    {
                      key: 'edit',
                      label: '编辑',
                      icon: <EditOutlined />,
                      onClick: () => onEdit(group),
                    },
                    {
                      key: 'delete',
                      label: '删除',
                      icon: <DeleteOutlined />,
                      danger: true,
                      onClick: () => onDelete(group),
                    },
                  ],
                }}
              >
                <Button type="text" size="small" aria-label="更多">
                  ···
                </Button>
              </Dropdown>
            </span>
          </div>
        ))
      )}
    </aside>
  );
});

export default GroupList;
