// The group's ledger: spend today and in total, the budget, a table per ledger and the daily chart.
import { useMemo } from 'react';
import { Descriptions, Drawer, Tabs, Tag, theme } from 'antd';
import { yuan } from '../../core/usage';
import { RouteChart } from '../../workspace';
import LedgerTables from './LedgerTables';
import { ledgerOption } from './ledgerChart';
import type { GroupUsage } from './usageApi';

interface Props {
  open: boolean;
  usage: GroupUsage;
  onClose: () => void;
}

export default function UsageDrawer({ open, usage, onClose }: Props) {
  const { token } = theme.useToken();
  const option = useMemo(
    () =>
      ledgerOption(usage.chat, usage.workflow, {
        chat: token.colorPrimary,
        workflow: token.colorWarning,
      }),
    [usage.chat, usage.workflow, token.colorPrimary, token.colorWarning],
  );
  const { budget } = usage;
  return (
    <Drawer title="费用明细" open={open} onClose={onClose} size="large">
      <Descriptions size="small" column={2} style={{ marginBottom: 16 }}>
        <Descriptions.Item label="今日">{yuan(usage.today_yuan)}</Descriptions.Item>
        <Descriptions.Item label="累计">{yuan(usage.total_yuan)}</Descriptions.Item>
        <Descriptions.Item label="预算上限">
          {budget.limit_yuan === null ? '不限' : yuan(budget.limit_yuan)}
          {budget.reached && (
            <Tag color="error" style={{ marginLeft: 8 }}>
              已达上限
            </Tag>
          )}
        </Descriptions.Item>
        <Descriptions.Item label="每次运行自动流转上限">{`${budget.handoff_limit} 次`}</Descriptions.Item>
      </Descriptions>
      {open && <RouteChart option={option} height={220} label="每日费用" />}
      <Tabs
        items={[
          {
            key: 'chat',
            label: '群聊',
            children: <LedgerTables ledger={usage.chat} label="群聊费用" />,
          },
          {
            key: 'workflow',
            label: '工作流',
            children: <LedgerTables ledger={usage.workflow} label="工作流费用" />,
          },
        ]}
      />
    </Drawer>
  );
}
