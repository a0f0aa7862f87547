import { Button, Descriptions, Modal, Space, Spin, Tag, Typography, theme } from 'antd';
import { CheckCircleOutlined } from '@ant-design/icons';

export interface DiagnosisRecord {
  status: string;
  checks: { connection: boolean; auth: boolean; models: boolean };
  issues: { type: string; message: string }[];
  fixes_applied: { action: string; message: string }[];
  fixed: boolean;
  message: string;
}

/** The record shown when the diagnosis call itself fails. */
export function failedDiagnosis(message: string): DiagnosisRecord {
  return {
    status: 'error',
    issues: [{ type: 'error', message }],
    fixes_applied: [],
    fixed: false,
    checks: { connection: false, auth: false, models: false },
    message: '诊断失败',
  };
}

const STATUSES: Record<string, { color: string; label: string }> = {
  online: { color: 'green', label: '在线' },
  degraded: { color: 'orange', label: '降级' },
  offline: { color: 'default', label: '离线' },
  error: { color: 'red', label: '错误' },
};

/** What each kind of problem or repair is called; an unknown kind is shown as it came. */
const KINDS: Record<string, string> = {
  connection: '连接',
  auth: '认证',
  models: '模型',
  api: '接口',
  config: '配置',
  error: '错误',
  restart: '重启',
};

const diagnosisStatus = (status: string) =>
  Object.hasOwn(STATUSES, status) ? STATUSES[status] : { color: 'default', label: status };
const diagnosisKind = (kind: string) => (Object.hasOwn(KINDS, kind) ? KINDS[kind] : kind);

function CheckTag({ label, ok }: { label: string; ok: boolean }) {
  return <Tag color={ok ? 'green' : 'red'}>{`${label} ${ok ? '✓' : '✗'}`}</Tag>;
}

interface Props {
  open: boolean;
  diagnosing: boolean;
  record: DiagnosisRecord | null;
  onClose: () => void;
}

export default function DiagnosisDialog({ open, diagnosing, record, onClose }: Props) {
  const issues = record?.issues ?? [];
  const fixes = record?.fixes_applied ?? [];
  // The palette's deeper green: the plain success colour is too faint for text on a light dialog.
  const good = theme.useToken().token.green8;
  return (
    <Modal
      open={open}
      title="实例诊断结果"
      width={600}
      onCancel={onClose}
      footer={<Button onClick={onClose}>关闭</Button>}
    >
      {diagnosing ? (
        <div style={{ textAlign: 'center', padding: 40 }}>
          <Spin size="large" />
          <div style={{ marginTop: 12 }}>正在诊断...</div>
        </div>
      ) : record ? (
        <div>
          <Descriptions bordered column={1} size="small">
            <Descriptions.Item label="状态">
              <Tag color={diagnosisStatus(record.status).color}>
                {diagnosisStatus(record.status).label}
              </Tag>
            </Descriptions.Item>
            <Descriptions.Item label="检查项">
              <Space>
                <CheckTag label="连接" ok={Boolean(record.checks?.connection)} />
                <CheckTag label="认证" ok={Boolean(record.checks?.auth)} />
                <CheckTag label="模型" ok={Boolean(record.checks?.models)} />
              </Space>
            </Descriptions.Item>
          </Descriptions>
          {issues.length > 0 && (
            <div style={{ marginTop: 16 }}>
              <Typography.Text strong>发现的问题:</Typography.Text>
              <ul>
                {issues.map((issue, i) => (
                  <li key={i}>
                    <Tag color="orange">{diagnosisKind(issue.type)}</Tag>
                    {issue.message}
                  </li>
                ))}
              </ul>
            </div>
          )}
          {fixes.length > 0 && (
            <div style={{ marginTop: 16 }}>
              <Typography.Text strong style={{ color: good }}>
                已应用的修复:
              </Typography.Text>
              <ul>
                {fixes.map((fix, i) => (
                  <li key={i}>
                    <Tag color="green">{diagnosisKind(fix.action)}</Tag>
                    {fix.message}
                  </li>
                ))}
              </ul>
            </div>
          )}
          {issues.length === 0 && (
            <div style={{ textAlign: 'center', color: good, marginTop: 16 }}>
              <CheckCircleOutlined /> 实例状态正常，未发现问题
            </div>
          )}
        </div>
      ) : null}
    </Modal>
  );
}
