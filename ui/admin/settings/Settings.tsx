import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  App,
  Button,
  Card,
  Checkbox,
  Col,
  Divider,
  Form,
  Radio,
  Row,
  Slider,
  Space,
  Switch,
  Typography,
  Upload,
  theme,
} from 'antd';
import {
  ArrowLeftOutlined,
  ExportOutlined,
  ImportOutlined,
  MenuOutlined,
  RobotOutlined,
  SaveOutlined,
  SettingOutlined,
} from '@ant-design/icons';
import {
  DEFAULT_NAV_ORDER,
  NAV_ITEMS,
  loadNavOrder,
  moveNavKey,
  saveNavOrder,
} from '../../core/navigation';
import { errorText } from '../../core/errors';
import { saveBlob } from '../../core/request';
import {
  DEFAULT_APP_CONFIG,
  useInstanceStore,
  type AppConfig,
  type MessageDisplay,
} from '../../core/useInstanceStore';
import { moveTo, useRowDrag } from './navDrag';
import NoticeSettings from './NoticeSettings';
import {
  exportConfigText,
  exportFileName,
  importedConfig,
  importedInstances,
  isValidConfigFile,
} from './configFile';
import { NAV_ICONS } from '../../core/navIcons';
import { VERSION_LABEL } from '../../core/version';
import ScreenTitle from '../../core/ScreenTitle';

interface AppearanceForm {
  theme: string;
  autoRefresh: boolean;
  refreshInterval: number;
  messageDisplay: MessageDisplay;
}

function appearanceFrom(config: AppConfig | null): AppearanceForm {
  return {
    theme: config?.theme || 'dark',
    messageDisplay: config?.messageDisplay === 'markdown' ? 'markdown' : 'plain',
    refreshInterval: config?.refreshInterval || 10,
    autoRefresh: (config?.refreshInterval ?? 0) > 0,
  };
}

/** The interface's own settings. */
export default function Settings() {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const navigate = useNavigate();
  const [form] = Form.useForm<AppearanceForm>();
  const autoRefresh = Form.useWatch('autoRefresh', form);
  const [order, setOrder] = useState<string[]>(loadNavOrder);
  const [saving, setSaving] = useState(false);
  // Instance tokens go into an exported file only when asked for.
  const [withSecrets, setWithSecrets] = useState(false);
  const [initialValues] = useState(() => appearanceFrom(useInstanceStore.getState().config));

  // Opened directly (not via the home screen) the store has no settings yet;
  // load them so that saving, exporting and importing work.
  useEffect(() => {
    if (useInstanceStore.getState().config) return;
    void useInstanceStore
      .getState()
      .loadConfig()
      .then(() => {
        if (!form.isFieldsTouched())
          form.setFieldsValue(appearanceFrom(useInstanceStore.getState().config));
      });
  }, [form]);

  const saveAppearance = async (values: AppearanceForm) => {
    const { config, instances, saveConfig } = useInstanceStore.getState();
    if (!config) return;
    setSaving(true);
    try {
      await saveConfig(instances, {
        ...config,
        theme: values.theme,
        refreshInterval: values.autoRefresh ? values.refreshInterval : 0,
        messageDisplay: values.messageDisplay,
      });
      message.success('设置已保存');
    } catch {
      message.error('保存失败');
    } finally {
      setSaving(false);
    }
  };

  const exportConfig = () => {
    const { config, instances } = useInstanceStore.getState();
    if (!config) return;
    const text = exportConfigText(instances, config, withSecrets);
    saveBlob(new Blob([text], { type: 'application/json' }), exportFileName());
    message.success('配置已导出');
  };

  const importConfig = async (file: Blob) => {
    let text: string;
    try {
      text = await file.text();
    } catch {
      message.error('文件读取失败');
      return;
    }
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      message.error('配置文件格式错误');
      return;
    }
    if (!isValidConfigFile(data)) {
      message.error('配置文件格式无效');
      return;
    }
    const store = useInstanceStore.getState();
    const existing = new Set(store.instances.map((i) => String(i.id)));
    try {
      await store.saveConfig(
        importedInstances(data.instances, existing),
        importedConfig(data.config as Record<string, unknown>, store.config ?? DEFAULT_APP_CONFIG),
      );
      message.success('配置已导入');
    } catch (error) {
      message.error(errorText(error, '导入失败', false));
    }
  };

  const visible = order.filter((key) => NAV_ITEMS.some((item) => item.key === key));
  const rowDrag = useRowDrag((from, to) => setOrder(moveTo(visible, from, to)));

  return (
    <main style={{ maxWidth: 800, margin: '0 auto', padding: 24 }}>
      <ScreenTitle look={3}>
        <Button type="text" icon={<ArrowLeftOutlined />} onClick={() => navigate('/')} />
        <SettingOutlined /> 设置
      </ScreenTitle>

      <Card title="外观" style={{ marginBottom: 16 }}>
        <Form form={form} layout="vertical" initialValues={initialValues} onFinish={saveAppearance}>
          <Form.Item name="theme" label="主题">
            <Radio.Group
              options={[
                { label: '浅色', value: 'light' },
                { label: '深色', value: 'dark' },
                { label: '跟随系统', value: 'auto' },
              ]}
              optionType="button"
            />
          </Form.Item>
          <Form.Item name="messageDisplay" label="消息显示">
            <Radio.Group
              options={[
                { label: '纯文本', value: 'plain' },
                { label: 'Markdown', value: 'markdown' },
              ]}
              optionType="button"
            />
          </Form.Item>
          <Form.Item name="autoRefresh" label="自动刷新状态" valuePropName="checked">
            <Switch />
          </Form.Item>
          {autoRefresh && (
            <Form.Item name="refreshInterval" label="刷新间隔（秒）">
              <Slider
                ariaLabelForHandle="刷新间隔（秒）"
                min={5}
                max={300}
                step={1}
                marks={{ 5: '5s', 60: '60s', 300: '300s' }}
              />
            </Form.Item>
          )}
          <Button type="primary" htmlType="submit" icon={<SaveOutlined />} loading={saving}>
            保存设置
          </Button>
        </Form>
      </Card>

      <NoticeSettings />

      <Card
        title="导航菜单排序"
        style={{ marginBottom: 16 }}
        extra={
          <Button
            type="primary"
            size="small"
            onClick={() => {
              saveNavOrder(order);
              message.success('导航菜单顺序已保存，刷新首页生效');
            }}
          >
            保存顺序
          </Button>
        }
      >
        <Typography.Text type="secondary">拖动调整首页顶部导航菜单的显示顺序</Typography.Text>
        <div style={{ marginTop: 12 }} data-testid="nav-order">
          {visible.map((key, index) => {
            const item = NAV_ITEMS.find((i) => i.key === key)!;
            return (
              <div
                key={key}
                data-nav-key={key}
                {...rowDrag(index)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'space-between',
                  padding: '8px 12px',
                  marginBottom: 8,
                  background: token.colorFillQuaternary,
                  borderRadius: 4,
                  cursor: 'grab',
                }}
              >
                <Space>
                  <MenuOutlined style={{ color: token.colorTextTertiary }} />
                  {NAV_ICONS[key]}
                  <span>{item.label}</span>
                </Space>
                <Space size={4}>
                  {index > 0 && (
                    <Button
                      type="text"
                      size="small"
                      onClick={() => setOrder(moveNavKey(visible, index, -1))}
                    >
                      ↑ 上移
                    </Button>
                  )}
                  {index < visible.length - 1 && (
                    <Button
                      type="text"
                      size="small"
                      onClick={() => setOrder(moveNavKey(visible, index, 1))}
                    >
                      ↓ 下移
                    </Button>
                  )}
                </Space>
              </div>
            );
          })}
        </div>
        <Button
          onClick={() => {
            setOrder([...DEFAULT_NAV_ORDER]);
            message.info('已恢复默认顺序');
          }}
        >
          恢复默认顺序
        </Button>
      </Card>

      <Card title="配置管理" style={{ marginBottom: 16 }}>
        <Row gutter={16}>
          <Col span={12}>
            <Button block icon={<ExportOutlined />} onClick={exportConfig}>
              导出配置
            </Button>
          </Col>
          <Col span={12}>
            <Upload
              accept=".json"
              showUploadList={false}
              beforeUpload={(file) => {
                void importConfig(file);
                return false;
              }}
              style={{ display: 'block' }}
            >
              <Button block icon={<ImportOutlined />} style={{ width: '100%' }}>
                导入配置
              </Button>
            </Upload>
          </Col>
        </Row>
        <Checkbox
          checked={withSecrets}
          onChange={(e) => setWithSecrets(e.target.checked)}
          style={{ marginTop: 12 }}
        >
          包含密钥
        </Checkbox>
        <Divider />
        <Typography.Text type="secondary">
          配置包含所有智能体信息和应用设置，建议定期备份。
        </Typography.Text>
      </Card>

      <Card title="关于 Orvanta">
        <div style={{ textAlign: 'center', padding: '24px 0' }}>
          <RobotOutlined style={{ fontSize: 48, color: token.colorPrimary }} />
          <Typography.Title level={4}>Orvanta</Typography.Title>
          <Typography.Text type="secondary">{VERSION_LABEL}</Typography.Text>
          <p style={{ color: token.colorTextSecondary }}>
            AI 智能体协同工作平台
            <br />
            让多个不同角色的 AI 智能体协作完成复杂任务
          </p>
        </div>
      </Card>
    </main>
  );
}
