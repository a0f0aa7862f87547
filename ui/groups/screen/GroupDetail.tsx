import { memo } from 'react';
import { Avatar, Button, Card, Divider, Empty, Space, Tag, Tooltip, Typography, theme } from 'antd';
import {
  DeleteOutlined,
  MessageOutlined,
  PlayCircleOutlined,
  TeamOutlined,
  UserAddOutlined,
} from '@ant-design/icons';
import { accentGradient } from '../ScreenHeader';
import type { GroupMemberRecord, GroupRecord } from '../types';
import { StatusTag } from './GroupList';
import { memberBinding, memberName, promptPreview } from './roles';

interface Props {
  group: GroupRecord;
  onOpenChat: () => void;
  /** Opens the chat with the project's start dialog. */
  onStartProject: () => void;
  onAddMember: () => void;
  onRemoveMember: (member: GroupMemberRecord) => void;
}

export function NoSelection() {
  const { token } = theme.useToken();
  return (
    <Card style={{ textAlign: 'center', maxWidth: 560, margin: '80px auto' }}>
      <TeamOutlined style={{ fontSize: 64, color: token.colorTextQuaternary }} />
      <Typography.Title level={4}>选择或创建一个群组</Typography.Title>
      <Typography.Text type="secondary">
        群组可以包含多个 OpenClaw 实例，每个实例可以分配不同角色
      </Typography.Text>
    </Card>
  );
}

function MemberRow({ member, onRemove }: { member: GroupMemberRecord; onRemove: () => void }) {
  const { token } = theme.useToken();
  return (
    <div className="groups-member-row">
      <Avatar style={{ background: member.role ? token.colorPrimary : token.colorTextTertiary }}>
        {member.roleIcon || '🤖'}
      </Avatar>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>
          <Typography.Text strong>{memberName(member)}</Typography.Text>{' '}
          <Tag color="blue">{member.roleName || '自定义'}</Tag>
        </div>
        <Typography.Text type="secondary" style={{ fontSize: 12, display: 'block' }}>
          绑定: {memberBinding(member)}
        </Typography.Text>
        {member.system_prompt && (
          <Typography.Text
            type="secondary"
            className="groups-prompt"
            style={{ fontSize: 12, display: 'block' }}
          >
            提示词: {promptPreview(member.system_prompt)}
          </Typography.Text>
        )}
      </div>
      <Tooltip title="移除成员">
        <Button
          danger
          type="text"
          aria-label="移除成员"
          icon={<DeleteOutlined />}
          onClick={onRemove}
        />
      </Tooltip>
    </div>
  );
}

/** The selected group: its members and the ways into its chat. */
const GroupDetail = memo(function GroupDetail({
  group,
  onOpenChat,
  onStartProject,
  onAddMember,
  onRemoveMember,
}: Props) {
  const { token } = theme.useToken();
  return (
    <Card
      title={
        <Space>
          <Avatar style={{ background: token.colorPrimary }} icon={<TeamOutlined />} />
          <Typography.Text strong>{group.name}</Typography.Text>
          <StatusTag status={group.status} />
        </Space>
      }
      extra={
        <Space wrap>
          <Button
            type="primary"
            icon={<PlayCircleOutlined />}
            style={{
              background: accentGradient(token),
              border: 'none',
              color: token.colorTextLightSolid,
            }}
            onClick={onStartProject}
          >
            启动项目 & 进入
          </Button>
          <Button icon={<MessageOutlined />} onClick={onOpenChat}>
            进入群聊
          </Button>
          <Button icon={<UserAddOutlined />} onClick={onAddMember}>
            添加成员
          </Button>
        </Space>
      }
    >
      {group.description && (
        <>
          <Typography.Text type="secondary">{group.description}</Typography.Text>
          <Divider />
        </>
      )}
      <Typography.Title level={5}>群组成员 ({group.members.length})</Typography.Title>
      {group.members.length === 0 ? (
        <Empty description="暂无成员，点击添加成员" />
      ) : (
        group.members.map((member) => (
          <MemberRow key={member.id} member={member} onRemove={() => onRemoveMember(member)} />
        ))
      )}
    </Card>
  );
});

export default GroupDetail;
