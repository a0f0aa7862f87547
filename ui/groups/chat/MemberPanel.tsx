import { memo } from 'react';
import { Avatar, Badge, Divider, Tabs, Tag, Typography, theme } from 'antd';
import { TeamOutlined } from '@ant-design/icons';
import type { ChatMode, GroupMemberRecord } from '../types';
import type { StatusMap } from '../live/useGroupWebSocket';
import { memberBinding } from '../screen/roles';
import { STATUS_LOOKS, isEnabledMember, memberStatusOf } from './memberStatus';

interface Props {
  members: readonly GroupMemberRecord[];
  chatMode: ChatMode;
  statuses: StatusMap;
}

function MemberRow({ member, received }: { member: GroupMemberRecord; received?: string }) {
  const { token } = theme.useToken();
  const look = STATUS_LOOKS[memberStatusOf(member, received)];
  const enabled = isEnabledMember(member);
  return (
    <div data-testid="member-row" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0' }}>
      <Badge status={look.badge} dot offset={[-4, 28]}>
        <Avatar style={{ background: token[look.avatar] }}>{member.roleIcon || '🤖'}</Avatar>
      </Badge>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>
          <Typography.Text strong>{member.name || member.nickname || '成员'}</Typography.Text>{' '}
          <Tag color={look.tag}>{look.text}</Tag>
        </div>
        <div>
          <Tag color="blue" style={{ fontSize: 11 }}>
            {member.roleName || '自定义'}
          </Tag>
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            {memberBinding(member)}
          </Typography.Text>
        </div>
      </div>
      <Tag color={enabled ? 'green' : 'default'}>{enabled ? '启用' : '禁用'}</Tag>
    </div>
  );
}

/** The members with their live status, beside the conversation. */
const MemberPanel = memo(function MemberPanel({ members, chatMode, statuses }: Props) {
  const { token } = theme.useToken();
  const content = (
    <div style={{ padding: '0 16px' }}>
      <div style={{ background: token.colorFillTertiary, borderRadius: token.borderRadius, padding: 8 }}>
        💡 群聊模式:{' '}
        {chatMode === 'turn-based' ? <Tag color="blue">轮流发言</Tag> : <Tag color="green">自由发言</Tag>}
      </div>
      <Divider style={{ margin: '12px 0' }} />
      {members.map((member) => (
        <MemberRow key={member.id} member={member} received={statuses[member.id]} />
      ))}
    </div>
  );
  return (
    <aside
      style={{
        width: 320,
        flexShrink: 0,
        background: token.colorBgContainer,
        borderLeft: `1px solid ${token.colorBorderSecondary}`,
        overflowY: 'auto',
      }}
    >
      <Tabs
        items={[
          {
            key: 'members',
            label: (
              <span>
                <TeamOutlined /> 成员
              </span>
            ),
            children: content,
          },
        ]}
        tabBarStyle={{ padding: '0 16px' }}
      />
    </aside>
  );
});

export default MemberPanel;
