// The budget part of the group settings: a spending limit and the hand-off cap of a workflow run.
import { useEffect, useState } from 'react';
import { App, Button, InputNumber, Space, Typography } from 'antd';
import { errorText } from '../../core/errors';
import { DEFAULT_HANDOFF_LIMIT } from './usageApi';
import { useUsageStore } from './usageStore';

export default function BudgetFields({ groupId, open }: { groupId: string; open: boolean }) {
  const { message } = App.useApp();
  const budget = useUsageStore((s) => s.byGroup[groupId]?.budget);
  const refused = useUsageStore((s) => s.refused[groupId]);
  const [limit, setLimit] = useState<number | null>(null);
  const [handoffs, setHandoffs] = useState<number | null>(DEFAULT_HANDOFF_LIMIT);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (open) void useUsageStore.getState().load(groupId);
  }, [open, groupId]);
  useEffect(() => {
    setLimit(budget?.limit_yuan ?? null);
    setHandoffs(budget?.handoff_limit ?? DEFAULT_HANDOFF_LIMIT);
  }, [budget?.limit_yuan, budget?.handoff_limit]);

  // The ledger is the owner's: whoever cannot read it cannot change the budget either.
  const editable = Boolean(budget) && !refused;
  const save = async () => {
    setSaving(true);
    try {
      await useUsageStore.getState().saveBudget(groupId, {
        limit_yuan: limit,
        handoff_limit: handoffs ?? DEFAULT_HANDOFF_LIMIT,
      });
      message.success('预算已保存');
    } catch (error) {
      message.error(errorText(error, '保存预算失败'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Space orientation="vertical" style={{ width: '100%' }}>
      <label>
        <div>预算上限（元）</div>
        <InputNumber
          aria-label="预算上限（元）"
          min={0}
          step={1}
          precision={2}
          placeholder="不限"
          value={limit}
          disabled={!editable}
          onChange={(value) => setLimit(value ?? null)}
          style={{ width: 200 }}
        />
      </label>
      <label>
        <div>每次运行自动流转上限</div>
        <InputNumber
          aria-label="每次运行自动流转上限"
          min={1}
          max={1000}
          precision={0}
          value={handoffs}
          disabled={!editable}
          onChange={(value) => setHandoffs(value ?? null)}
          style={{ width: 200 }}
        />
      </label>
      {editable && (
        <Button size="small" type="primary" loading={saving} onClick={() => void save()}>
          保存预算
        </Button>
      )}
      {refused && <Typography.Text type="secondary">只有群主可以修改预算</Typography.Text>}
    </Space>
  );
}
