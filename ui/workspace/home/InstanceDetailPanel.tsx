import {
  Avatar,
  Button,
  Card,
  Col,
  Descriptions,
  Empty,
  Row,
  Space,
  Tag,
  Typography,
  theme,
} from 'antd';
import { CloudServerOutlined, TeamOutlined } from '@ant-design/icons';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { GroupRecord } from '../../groups';
import { formatServerTime } from '../../core/serverTime';
import { Item, ItemList, ItemMeta } from '../../core/ItemList';
import { instanceAddress, roleLabel } from './home';
import type { ModelConfig } from '../modelConfigs/modelConfig';

export interface Membership {
  groupId: string;
  groupName: string;
  nickname: string;
  role: string;
}

/** The groups that have a member running on the instance, in store order. */
export function membershipsOf(groups: readonly GroupRecord[], instanceId: string): Membership[] {
  const result: Membership[] = [];
  for (const group of groups) {
    const member = group.members.find((m) => String(m.instance_id ?? '') === String(instanceId));
    if (!member) continue;
    result.push({
      groupId: group.id,
      groupName: group.name,
      nickname: member.nickname || member.name || '',
      role: member.roleName || roleLabel(member.role || 'custom'),
    });
  }
  return result;
}

/**
 * The configuration whose models the instance offers: the one bound in the editor, else
 * the first of the instance's linked configuration ids.
 */
export function boundConfigOf(
  configs: readonly ModelConfig[],
  instance: InstanceRecord,
): ModelConfig | undefined {
  const find = (id: unknown) =>
    id === undefined || id === null || id === ''
      ? undefined
      : configs.find((c) => String(c.id) === String(id));
  return find(instance.boundModelConfigId) ?? find(instance.modelConfigIds?.[0]);
}

interface Props {
  instance: InstanceRecord;
  groups: readonly GroupRecord[];
  configs: readonly ModelConfig[];
  onClose: () => void;
  onOpenConsole: () => void;
  onEdit: () => void;
  onRefresh: () => void;
  onStartChat?: () => void;
}

export default function InstanceDetailPanel(props: Props) {
  const { instance, groups, configs } = props;
  const config = boundConfigOf(configs, instance);
  const memberships = membershipsOf(groups, instance.id);
  const models = config?.models ?? [];
  const { token } = theme.useToken();

  return (
    <Space orientation="vertical" size={16} style={{ width: '100%' }}>
      <Card>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <CloudServerOutlined style={{ fontSize: 36, color: token.colorPrimary }} />
          <div style={{ flex: 1 }}>
            <Typography.Title level={4} style={{ margin: 0 }} className="detail-name">
              {instance.name}
            </Typography.Title>
            <Typography.Text type="secondary">{instanceAddress(instance)}</Typography.Text>
          </div>
          {instance.status === 'online' ? <Tag color="green">在线</Tag> : <Tag>离线</Tag>}
          <Button type="primary" onClick={props.onOpenConsole}>
            打开控制台
          </Button>
          <Button onClick={props.onClose}>关闭</Button>
        </div>
      </Card>
      <Row gutter={[16, 16]}>
        <Col span={12}>
          <Card size="small" title="基本信息">
            <Descriptions column={1} size="small">
              <Descriptions.Item label="分组">
                <Tag color="blue">{instance.group}</Tag>
              </Descriptions.Item>
              <Descriptions.Item label="连接方式">
                {instance.connectionMode === 'url' ? '完整 URL' : 'IP/域名 + Token'}
              </Descriptions.Item>
              <Descriptions.Item label="资源配置">
                {instance.resource || '未配置'}
              </Descriptions.Item>
              <Descriptions.Item label="最后活跃">
                {formatServerTime(instance.lastActive)}
              </Descriptions.Item>
            </Descriptions>
          </Card>
        </Col>
        <Col span={12}>
          <Card
            size="small"
            className="models-card"
            title={config ? `可用模型 (${config.name})` : '可用模型'}
          >
            {models.length > 0 ? (
              <Space size={[4, 4]} wrap>
                {models.map((m) =>
                  m.id === config?.defaultModel || m.name === config?.defaultModel ? (
                    <Tag key={m.id} color="green">{`${m.name} (默认)`}</Tag>
                  ) : (
                    <Tag key={m.id} color="purple">
                      {m.name}
                    </Tag>
                  ),
                )}
              </Space>
            ) : (
              <Typography.Text type="secondary">暂无可用模型</Typography.Text>
            )}
          </Card>
        </Col>
        <Col span={12}>
          <Card size="small" title="支持任务">
            {instance.tasks.length > 0 ? (
              <Space size={[4, 4]} wrap>
                {instance.tasks.map((t, i) => (
                  <Tag key={i}>{String(t)}</Tag>
                ))}
              </Space>
            ) : (
              <Typography.Text type="secondary">暂无任务</Typography.Text>
            )}
          </Card>
        </Col>
        <Col span={12}>
          <Card size="small" title="快捷操作">
            <Space orientation="vertical" style={{ width: '100%' }}>
              <Button
                type="primary"
                block
                onClick={props.onStartChat}
                disabled={!props.onStartChat}
              >
                开始对话
              </Button>
              <Button block onClick={props.onOpenConsole}>
                浏览器打开
              </Button>
              <Button block onClick={props.onEdit} disabled={instance.managed}>
                编辑实例配置
              </Button>
              <Button block onClick={props.onRefresh}>
                刷新状态
              </Button>
            </Space>
          </Card>
        </Col>
      </Row>
      {instance.token && (
        <Card size="small" title="认证信息">
          <Typography.Text copyable={{ text: instance.token }}>
            {`Token: ${instance.token.slice(0, 8)}...`}
          </Typography.Text>
        </Card>
      )}
      <Card size="small" title="所在群组">
        {memberships.length > 0 ? (
          <ItemList
            items={memberships}
            rowKey="groupId"
            renderItem={(m) => (
              <Item>
                <ItemMeta
                  avatar={<Avatar icon={<TeamOutlined />} />}
                  title={
                    <Space>
                      <strong>{m.groupName}</strong>
                      <Tag color="purple">{m.nickname || '成员'}</Tag>
                    </Space>
                  }
                  description={`角色: ${m.role}`}
                />
              </Item>
            )}
          />
        ) : (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="该实例尚未加入任何群组" />
        )}
      </Card>
    </Space>
  );
}
