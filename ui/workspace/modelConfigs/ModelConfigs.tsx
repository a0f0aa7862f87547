import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { App, Button, Card, Popconfirm, Space, Table, Tag, Tooltip, Typography, theme } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import {
  ApiOutlined,
  ArrowLeftOutlined,
  BulbFilled,
  CheckCircleOutlined,
  DeleteOutlined,
  EditOutlined,
  PlusOutlined,
  ShareAltOutlined,
  StopOutlined,
  ToolOutlined,
} from '@ant-design/icons';
import { request } from '../../core/request';
import { PROVIDERS } from '../../core/providers';
import { errorText } from '../../core/errors';
import ModelConfigDialog from './ModelConfigDialog';
import type { ModelConfig } from './modelConfig';
import { useModelConfigStore } from './useModelConfigStore';
import ScreenTitle from '../../core/ScreenTitle';

const ellipsis = {
  maxWidth: 120,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  verticalAlign: 'middle',
};

function ModelsCell({ config }: { config: ModelConfig }) {
  const { token } = theme.useToken();
  const shown = config.models.slice(0, 3);
  const rest = config.models.length - shown.length;
  return (
    <Space size={[4, 4]} wrap>
      {shown.map((m) => (
        <Tooltip key={m.id} title={m.name}>
          <Tag style={ellipsis}>
            {m.reasoning && <BulbFilled style={{ color: token.colorWarning }} />} {m.name}
          </Tag>
        </Tooltip>
      ))}
      {rest > 0 && <Typography.Text type="secondary">+{rest}</Typography.Text>}
    </Space>
  );
}

export default function ModelConfigs() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const { configs, loading, loadConfigs, deleteConfig } = useModelConfigStore();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<ModelConfig | null>(null);

  useEffect(() => {
    void loadConfigs();
  }, [loadConfigs]);

  const openDialog = (config: ModelConfig | null) => {
    setEditing(config);
    setDialogOpen(true);
  };

  const toggleShare = async (config: ModelConfig) => {
    try {
      if (config.isPublic) {
        await request(`/api/model-share/${config.id}/unshare`, { method: 'POST' });
        message.success('已取消共享');
      } else {
        await request(`/api/model-share/${config.id}/share`, {
          method: 'POST',
          body: { is_public: true },
        });
        message.success('已共享给其他用户');
      }
      void loadConfigs();
    } catch (error) {
      message.error(errorText(error, '操作失败'));
    }
  };

  const remove = async (config: ModelConfig) => {
    try {
      await deleteConfig(config.id);
      message.success('已删除');
    } catch {
      // The store holds the error; the row stays.
    }
  };

  const columns: ColumnsType<ModelConfig> = [
    {
      title: '名称',
      dataIndex: 'name',
      width: 160,
      render: (name: string) => <strong>{name}</strong>,
    },
    {
      title: '提供商',
      dataIndex: 'provider',
      width: 110,
      render: (p: string) => <Tag color="blue">{PROVIDERS[p]?.name ?? p}</Tag>,
    },
    {
      title: 'Base URL',
      dataIndex: 'baseUrl',
      width: 200,
      ellipsis: true,
      render: (url: string) => (
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          {url}
        </Typography.Text>
      ),
    },
    { title: '可用模型', width: 200, render: (_, c) => <ModelsCell config={c} /> },
    {
      title: '默认模型',
      width: 140,
      dataIndex: 'defaultModel',
      render: (m: string) => (
        <Tooltip title={m}>
          <Tag color="purple" style={ellipsis}>
            {m}
          </Tag>
        </Tooltip>
      ),
    },
    {
      title: '工具调用',
      dataIndex: 'enableTools',
      width: 100,
      render: (on: boolean) =>
        on ? (
          <Tag color="green" icon={<ToolOutlined />}>
            启用
          </Tag>
        ) : (
          <Tag icon={<ToolOutlined />}>禁用</Tag>
        ),
    },
    {
      title: '深度思考',
      dataIndex: 'enableThinking',
      width: 100,
      render: (on: boolean) => (
        <Tag color={on ? 'gold' : 'default'} icon={<BulbFilled />}>
          {on ? '启用' : '禁用'}
        </Tag>
      ),
    },
    {
      title: '共享状态',
      width: 100,
      render: (_, c) =>
        c.isPublic ? (
          <Tag color="green" icon={<CheckCircleOutlined />}>
            已共享
          </Tag>
        ) : (
          <Tag>{c.isPlatform ? '未共享' : '私有'}</Tag>
        ),
    },
    {
      title: '操作',
      width: 200,
      render: (_, c) => (
        <Space>
          <Tooltip title={c.isPublic ? '取消共享' : '共享给其他用户'}>
            <Button
              type="text"
              size="small"
              icon={c.isPublic ? <StopOutlined /> : <ShareAltOutlined />}
              onClick={() => void toggleShare(c)}
            >
              {c.isPublic ? '取消共享' : '共享'}
            </Button>
          </Tooltip>
          <Button
            type="text"
            size="small"
            aria-label="编辑"
            icon={<EditOutlined />}
            onClick={() => openDialog(c)}
          />
          <Popconfirm title="确定删除此配置？" onConfirm={() => remove(c)}>
            <Button type="text" size="small" danger aria-label="删除" icon={<DeleteOutlined />} />
          </Popconfirm>
        </Space>
      ),
    },
  ];

  return (
    <main style={{ padding: 24 }}>
      <div style={{ display: 'flex', alignItems: 'center', marginBottom: 16 }}>
        <Button icon={<ArrowLeftOutlined />} onClick={() => navigate('/')}>
          返回
        </Button>
        <ApiOutlined style={{ fontSize: 22, margin: '0 8px 0 16px', color: token.colorPrimary }} />
        <ScreenTitle look={3} style={{ margin: 0, flex: 1 }}>
          模型配置管理
        </ScreenTitle>
        <Button type="primary" icon={<PlusOutlined />} onClick={() => openDialog(null)}>
          添加配置
        </Button>
      </div>
      <Card>
        <Typography.Paragraph type="secondary">
          在这里集中管理所有大模型 API 配置，实例和群组成员可以从中选择使用的模型。
        </Typography.Paragraph>
        <Table
          rowKey="id"
          columns={columns}
          dataSource={configs}
          loading={loading}
          pagination={false}
          // The URL column cuts its text, which fixes the column widths: narrower than their
          // sum, the table scrolls sideways rather than squeeze the titles
          scroll={{ x: 'max-content' }}
          locale={{ emptyText: '暂无配置，点击右上角添加' }}
        />
      </Card>
      <ModelConfigDialog
        open={dialogOpen}
        editing={editing}
        onClose={() => {
          setDialogOpen(false);
          setEditing(null);
        }}
      />
    </main>
  );
}
