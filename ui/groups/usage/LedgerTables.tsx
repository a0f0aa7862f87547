// One ledger (chat or workflow) as a table by member, by model or by day.
import { useState } from 'react';
import { Segmented, Table, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { tokenCount, yuan } from '../../core/usage';
import type { Ledger, UsageTotals } from './usageApi';

type Breakdown = 'member' | 'model' | 'day';

interface Row extends UsageTotals {
  key: string;
  label: string;
}

const BREAKDOWNS: { value: Breakdown; label: string; title: string }[] = [
  { value: 'member', label: '按成员', title: '成员' },
  { value: 'model', label: '按模型', title: '模型' },
  { value: 'day', label: '按日期', title: '日期' },
];

export function rowsOf(ledger: Ledger, by: Breakdown): Row[] {
  if (by === 'member') {
    return ledger.by_member.map((m) => ({ ...m, key: m.member_id, label: m.name || m.member_id }));
  }
  if (by === 'model') return ledger.by_model.map((m) => ({ ...m, key: m.model, label: m.model }));
  return ledger.by_day.map((d) => ({ ...d, key: d.day, label: d.day }));
}

const totalsColumns: ColumnsType<Row> = [
  { title: '调用次数', dataIndex: 'calls', align: 'right' },
  {
    title: '输入 tokens',
    dataIndex: 'input_tokens',
    align: 'right',
    render: (n: number) => tokenCount(n),
  },
  {
    title: '输出 tokens',
    dataIndex: 'output_tokens',
    align: 'right',
    render: (n: number) => tokenCount(n),
  },
  { title: '费用', dataIndex: 'cost_yuan', align: 'right', render: (n: number) => yuan(n, 4) },
];

export default function LedgerTables({ ledger, label }: { ledger: Ledger; label: string }) {
  const [by, setBy] = useState<Breakdown>('member');
  const title = BREAKDOWNS.find((b) => b.value === by)?.title ?? '';
  return (
    <section aria-label={label}>
      <Typography.Paragraph type="secondary">
        {`共 ${ledger.calls} 次调用 · ${tokenCount(ledger.input_tokens)} + ${tokenCount(ledger.output_tokens)} tokens · ${yuan(ledger.cost_yuan, 4)}`}
      </Typography.Paragraph>
      <Segmented<Breakdown>
        options={BREAKDOWNS.map(({ value, label: text }) => ({ value, label: text }))}
        value={by}
        onChange={setBy}
        style={{ marginBottom: 8 }}
      />
      <Table<Row>
        size="small"
        pagination={false}
        dataSource={rowsOf(ledger, by)}
        columns={[{ title, dataIndex: 'label' }, ...totalsColumns]}
        locale={{ emptyText: '暂无费用记录' }}
      />
    </section>
  );
}
