import { memo, type MouseEvent } from 'react';
import { Button, Dropdown, Tag, Tooltip, type MenuProps } from 'antd';
import {
  CheckCircleOutlined,
  MedicineBoxOutlined,
  MinusCircleOutlined,
  MoreOutlined,
  PoweroffOutlined,
  SyncOutlined,
  WarningOutlined,
} from '@ant-design/icons';
import type { InstanceRecord } from '../core/useInstanceStore';
import DiagnosisDialog from './DiagnosisDialog';
import { instanceAddress, statusStyle } from './home';
import { useInstanceMaintenance } from './useInstanceMaintenance';

const STATUS_ICONS: Record<string, React.ReactNode> = {
  online: <CheckCircleOutlined />,
  busy: <SyncOutlined spin />,
  restarting: <SyncOutlined spin />,
  degraded: <WarningOutlined />,
};

export function StatusTag({ status }: { status: string }) {
  const style = statusStyle(status);
  return (
    <Tag color={style.color} icon={STATUS_ICONS[status] ?? <MinusCircleOutlined />}>
      {style.text}
    </Tag>
  );
}

interface Props {
  instance: InstanceRecord;
  selected: boolean;
  onSelect: (id: string) => void;
  onEdit: (instance: InstanceRecord) => void;
  onRefresh: (id: string) => void;
  onDelete: (instance: InstanceRecord) => void;
}

const stop = (e: MouseEvent) => e.stopPropagation();

function InstanceCard({ instance, selected, onSelect, onEdit, onRefresh, onDelete }: Props) {
  const ops = useInstanceMaintenance(instance);

  const items: MenuProps['items'] = [
    { key: 'edit', label: '编辑', onClick: () => onEdit(instance) },
    { key: 'refresh', label: '刷新状态', onClick: () => onRefresh(instance.id) },
    { key: 'diagnose', label: '诊断修复', onClick: () => void ops.diagnose() },
    { key: 'restart', label: '重启实例', onClick: ops.restart },
    { key: 'clear', label: '清理缓存', onClick: ops.clearCache },
    { type: 'divider' },
    { key: 'delete', label: '删除', danger: true, onClick: () => onDelete(instance) },
  ];

  return (
    <div
      className="instance-card"
      data-instance-id={instance.id}
      onClick={() => onSelect(instance.id)}
      style={{
        border: selected ? '2px solid #1677ff' : '1px solid #f0f0f0',
        borderRadius: 8,
        padding: selected ? 9 : 10,
        marginBottom: 8,
        cursor: 'pointer',
        background: '#fff',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
        <strong
          className="instance-name"
          style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
        >
          {instance.name}
        </strong>
        <StatusTag status={instance.status} />
        <span onClick={stop}>
          <Dropdown menu={{ items }} trigger={['click']} placement="bottomRight">
            <Button type="text" size="small" aria-label="更多操作" icon={<MoreOutlined />} />
          </Dropdown>
        </span>
      </div>
      <div style={{ fontSize: 12, color: 'rgba(0,0,0,0.45)', margin: '4px 0' }}>
        {instanceAddress(instance)}
      </div>
      <div style={{ display: 'flex', alignItems: 'center' }}>
        <Tag color="blue">{instance.group}</Tag>
        <span style={{ flex: 1 }} />
        <span onClick={stop}>
          <Tooltip title="诊断修复">
            <Button
              type="text"
              size="small"
              aria-label="诊断修复"
              style={{ color: '#8c8c8c' }}
              loading={ops.diagnosing}
              icon={<MedicineBoxOutlined />}
              onClick={() => void ops.diagnose()}
            />
          </Tooltip>
          <Tooltip title="重启实例">
            <Button
              type="text"
              size="small"
              danger
              aria-label="重启实例"
              loading={ops.restarting}
              icon={<PoweroffOutlined />}
              onClick={ops.restart}
            />
          </Tooltip>
        </span>
      </div>
      <span onClick={stop}>
        <DiagnosisDialog
          open={ops.diagnosisOpen}
          diagnosing={ops.diagnosing}
          record={ops.diagnosis}
          onClose={ops.closeDiagnosis}
        />
      </span>
    </div>
  );
}

export default memo(InstanceCard);

