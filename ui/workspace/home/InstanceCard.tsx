import { memo, useEffect, useState, type MouseEvent } from 'react';
import { Dropdown, type MenuProps } from 'antd';
import {
  CheckCircleOutlined,
  LoadingOutlined,
  MedicineBoxOutlined,
  MinusCircleOutlined,
  MoreOutlined,
  PoweroffOutlined,
  SyncOutlined,
  WarningOutlined,
} from '@ant-design/icons';
import type { InstanceRecord } from '../../core/useInstanceStore';
import DiagnosisDialog from './DiagnosisDialog';
import { instanceAddress, statusStyle } from './home';
import { useInstanceMaintenance } from './useInstanceMaintenance';
import './InstanceCard.css';

// Icon elements are made once: React skips an unchanged element when a card redraws.
const STATUS_ICONS: Record<string, React.ReactNode> = {
  online: <CheckCircleOutlined />,
  busy: <SyncOutlined spin />,
  restarting: <SyncOutlined spin />,
  degraded: <WarningOutlined />,
};
const OFFLINE_ICON = <MinusCircleOutlined />;
const MORE_ICON = <MoreOutlined />;
const BUSY_ICON = <LoadingOutlined />;
const DIAGNOSE_ICON = <MedicineBoxOutlined />;
const RESTART_ICON = <PoweroffOutlined />;

export function StatusTag({ status }: { status: string }) {
  const style = statusStyle(status);
  return (
    <span className={`card-tag status-tag ${style.color}`}>
      {STATUS_ICONS[status] ?? OFFLINE_ICON}
      {style.text}
    </span>
  );
}

/** A small icon button whose tooltip is its label; shows a spinner while its work runs. */
function BusyIconButton(props: {
  tone: 'muted' | 'danger';
  label: string;
  busy: boolean;
  icon: React.ReactNode;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`card-icon-btn ${props.tone}`}
      title={props.label}
      aria-label={props.label}
      aria-busy={props.busy}
      disabled={props.busy}
      onClick={props.onClick}
    >
      {props.busy ? BUSY_ICON : props.icon}
    </button>
  );
}

interface Props {
  instance: InstanceRecord;
  selected: boolean;
  onSelect: (id: string) => void;
  onEdit: (instance: InstanceRecord) => void;
  onRefresh: (id: string) => void;
  onDelete: (instance: InstanceRecord) => void;
  /** Told whether the card has work in progress that must outlive scrolling it out of view. */
  onPin?: (id: string, active: boolean) => void;
}

const stop = (e: MouseEvent) => e.stopPropagation();

function InstanceCard({ instance, selected, onSelect, onEdit, onRefresh, onDelete, onPin }: Props) {
  const ops = useInstanceMaintenance(instance);
  // The menu is built on first use: hundreds of idle cards need no popup machinery.
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuUsed, setMenuUsed] = useState(false);

  const active = menuOpen || ops.diagnosing || ops.diagnosisOpen || ops.restarting;
  const { id } = instance;
  useEffect(() => {
    if (!onPin || !active) return;
    onPin(id, true);
    return () => onPin(id, false);
  }, [onPin, id, active]);

  const items: MenuProps['items'] = [
    { key: 'edit', label: '编辑', onClick: () => onEdit(instance) },
    { key: 'refresh', label: '刷新状态', onClick: () => onRefresh(instance.id) },
    { key: 'diagnose', label: '诊断修复', onClick: () => void ops.diagnose() },
    { key: 'restart', label: '重启实例', onClick: ops.restart },
    { key: 'clear', label: '清理缓存', onClick: ops.clearCache },
    { type: 'divider' },
    { key: 'delete', label: '删除', danger: true, onClick: () => onDelete(instance) },
  ];

  const moreButton = (
    <button
      type="button"
      className="card-icon-btn"
      aria-label="更多操作"
      onClick={() => {
        setMenuUsed(true);
        if (!menuUsed) setMenuOpen(true);
      }}
    >
      {MORE_ICON}
    </button>
  );

  return (
    <div
      className={selected ? 'instance-card selected' : 'instance-card'}
      data-instance-id={instance.id}
      onClick={() => onSelect(instance.id)}
    >
      <div className="instance-card-row">
        <strong className="instance-name">{instance.name}</strong>
        <StatusTag status={instance.status} />
        {/* A managed instance is started, stopped and deleted on the platform instances screen. */}
        {!instance.managed && (
          <span onClick={stop}>
            {menuUsed ? (
              <Dropdown
                menu={{ items, onClick: () => setMenuOpen(false) }}
                trigger={['click']}
                placement="bottomRight"
                open={menuOpen}
                onOpenChange={setMenuOpen}
              >
                {moreButton}
              </Dropdown>
            ) : (
              moreButton
            )}
          </span>
        )}
      </div>
      <div className="instance-address">{instanceAddress(instance)}</div>
      <div className="instance-card-row">
        <span className="card-tag blue">{instance.group}</span>
        <span className="card-spacer" />
        {!instance.managed && (
          <span onClick={stop}>
            <BusyIconButton
              tone="muted"
              label="诊断修复"
              busy={ops.diagnosing}
              icon={DIAGNOSE_ICON}
              onClick={() => void ops.diagnose()}
            />
            <BusyIconButton
              tone="danger"
              label="重启实例"
              busy={ops.restarting}
              icon={RESTART_ICON}
              onClick={ops.restart}
            />
          </span>
        )}
      </div>
      {(ops.diagnosisOpen || ops.diagnosis) && (
        <span onClick={stop}>
          <DiagnosisDialog
            open={ops.diagnosisOpen}
            diagnosing={ops.diagnosing}
            record={ops.diagnosis}
            onClose={ops.closeDiagnosis}
          />
        </span>
      )}
    </div>
  );
}

export default memo(InstanceCard);
