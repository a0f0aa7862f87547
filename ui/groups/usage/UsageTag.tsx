// The chat header's spend tag; a click opens the group's ledger.
import { useState } from 'react';
import { Tag, Tooltip } from 'antd';
import { yuan } from '../../core/usage';
import UsageDrawer from './UsageDrawer';
import { useUsageStore } from './usageStore';

/** "今日 ¥0.12 · 累计 ¥3.40" */
export const spendText = (today: number, total: number) =>
  `今日 ${yuan(today)} · 累计 ${yuan(total)}`;

export default function UsageTag({ groupId }: { groupId: string }) {
  const usage = useUsageStore((s) => s.byGroup[groupId]);
  const [open, setOpen] = useState(false);
  if (!usage) return null;
  return (
    <>
      <Tooltip title="查看费用明细">
        <Tag
          role="button"
          tabIndex={0}
          data-testid="group-spend"
          color={usage.budget.reached ? 'error' : undefined}
          style={{ cursor: 'pointer', marginInlineEnd: 0 }}
          onClick={() => setOpen(true)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') setOpen(true);
          }}
        >
          {spendText(usage.today_yuan, usage.total_yuan)}
        </Tag>
      </Tooltip>
      <UsageDrawer open={open} usage={usage} onClose={() => setOpen(false)} />
    </>
  );
}
