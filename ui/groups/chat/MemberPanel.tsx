import { memo, useState, useSyncExternalStore } from 'react';
import { Avatar, Badge, Button, Divider, Tabs, Tag, Typography, theme } from 'antd';
import { MenuUnfoldOutlined, TeamOutlined } from '@ant-design/icons';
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
    <div
      data-testid="member-row"
      style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0' }}
    >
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

/** Below this window width the panel starts folded, to leave the conversation its room. */
const NARROW_WINDOW = '(max-width: 999.98px)';

function subscribeNarrow(onChange: () => void) {
  const query = window.matchMedia(NARROW_WINDOW);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

const isNarrow = () => window.matchMedia(NARROW_WINDOW).matches;

/**
 * Whether the panel is folded: by the user's button, and by itself whenever the window becomes
 * narrower than 1000 pixels (it opens again when the window grows past that).
 */
function useFolded(): [boolean, (folded: boolean) => void] {
  const narrow = useSyncExternalStore(subscribeNarrow, isNarrow);
  const [state, setState] = useState({ narrow, folded: narrow });
  if (state.narrow !== narrow) setState({ narrow, folded: narrow });
  return [state.folded, (folded) => setState({ narrow, folded })];
}

/** The members with their live status, beside the conversation; it folds into a narrow strip. */
const MemberPanel = memo(function MemberPanel({ members, chatMode, statuses }: Props) {
  const { token } = theme.useToken();
  const [folded, setFolded] = useFolded();
  const edge = {
    flexShrink: 0,
    background: token.colorBgContainer,
    borderLeft: `1px solid ${token.colorBorderSecondary}`,
  };
  if (folded) {
    return (
      <aside
        aria-label="成员"
        style={{ ...edge, width: 48, display: 'flex', justifyContent: 'center', paddingTop: 8 }}
      >
        <Button
          type="text"
          aria-label="展开成员列表"
          aria-expanded={false}
          icon={<TeamOutlined />}
          onClick={() => setFolded(false)}
        />
      </aside>
    );
  }
  const content = (
    <div style={{ padding: '0 16px' }}>
      <div
        style={{
          background: token.colorFillTertiary,
          borderRadius: token.borderRadius,
          padding: 8,
        }}
      >
        💡 群聊模式:{' '}
        {chatMode === 'turn-based' ? (
          <Tag color="blue">轮流发言</Tag>
        ) : (
          <Tag color="green">自由发言</Tag>
        )}
      </div>
      <Divider style={{ margin: '12px 0' }} />
      {members.map((member) => (
        <MemberRow key={member.id} member={member} received={statuses[member.id]} />
      ))}
    </div>
  );
  return (
    <aside aria-label="成员" style={{ ...edge, width: 320, overflowY: 'auto' }}>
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
        tabBarExtraContent={
          <Button
            type="text"
            aria-label="收起成员列表"
            aria-expanded
            icon={<MenuUnfoldOutlined />}
            onClick={() => setFolded(true)}
          />
        }
      />
    </aside>
  );
});

export default MemberPanel;
