// The search panel: a query over everything the user may read, filtered by kind and group,
// results grouped by kind with the matched text marked; a result opens where it lives.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Alert, Button, Empty, Input, Modal, Select, Space, Spin, Typography, theme } from 'antd';
import { SearchOutlined } from '@ant-design/icons';
import dayjs from 'dayjs';
import {
  SEARCH_KINDS,
  SEARCH_KIND_LABELS,
  highlightParts,
  type SearchItem,
  type SearchKind,
} from '../../core/searchApi';
import { useSearchPanel } from '../../core/searchPanel';
import { useGroupStore } from '../../groups';
import { targetOf } from './resultTarget';
import { useSearchResults } from '../../core/useSearchResults';

const ALL = '';

/** The snippet with its matches marked in the theme's highlight colours. */
export function Highlighted({ item }: { item: Pick<SearchItem, 'snippet' | 'matches'> }) {
  const { token } = theme.useToken();
  const parts = highlightParts(item.snippet ?? '', Array.isArray(item.matches) ? item.matches : []);
  return (
    <span>
      {parts.map((p, i) =>
        p.matched ? (
          <mark
            key={i}
            style={{
              background: token.colorWarningBg,
              color: token.colorText,
              padding: 0,
              borderRadius: 2,
            }}
          >
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </span>
  );
}

/** The results of each kind, kinds in their fixed order, each newest first as answered. */
export function groupByKind(items: readonly SearchItem[]): [SearchKind, SearchItem[]][] {
  return SEARCH_KINDS.map(
    (kind) => [kind, items.filter((item) => item.kind === kind)] as [SearchKind, SearchItem[]],
  ).filter(([, list]) => list.length > 0);
}

function ResultRow({ item, onOpen }: { item: SearchItem; onOpen: (item: SearchItem) => void }) {
  const { token } = theme.useToken();
  return (
    <li style={{ listStyle: 'none' }}>
      <button
        type="button"
        data-testid="search-result"
        onClick={() => onOpen(item)}
        style={{
          display: 'block',
          width: '100%',
          textAlign: 'left',
          padding: '8px 12px',
          border: 'none',
          borderRadius: token.borderRadius,
          background: 'transparent',
          color: token.colorText,
          cursor: 'pointer',
        }}
        onMouseEnter={(e) => (e.currentTarget.style.background = token.colorFillTertiary)}
        onMouseLeave={(e) => (e.currentTarget.style.background = 'transparent')}
      >
        <Space size={8} style={{ fontSize: 12, color: token.colorTextSecondary }}>
          <span style={{ fontWeight: 600, color: token.colorText }}>{item.title}</span>
          {item.sender && <span>{item.sender}</span>}
          <span>{dayjs(item.time).format('YYYY-MM-DD HH:mm')}</span>
        </Space>
        <div style={{ marginTop: 4, wordBreak: 'break-word' }}>
          <Highlighted item={item} />
        </div>
      </button>
    </li>
  );
}

export default function SearchPanel() {
  const { open, groupId: startGroup, hide } = useSearchPanel();
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const groups = useGroupStore((s) => s.groups);
  const loadGroups = useGroupStore((s) => s.loadGroups);
  const [text, setText] = useState('');
  const [kind, setKind] = useState<SearchKind | typeof ALL>(ALL);
  const [groupId, setGroupId] = useState<string>(ALL);

  useEffect(() => {
    if (!open) return;
    setGroupId(startGroup ?? ALL);
    if (useGroupStore.getState().groups.length === 0) void loadGroups();
  }, [open, startGroup, loadGroups]);

  const results = useSearchResults({
    text,
    kind: kind || undefined,
    groupId: groupId || undefined,
  });
  const sections = useMemo(() => groupByKind(results.items), [results.items]);
  const groupOptions = useMemo(
    () => [
      { value: ALL, label: '全部群组' },
      ...groups.map((g) => ({ value: g.id, label: g.name })),
    ],
    [groups],
  );

  const openItem = (item: SearchItem) => {
    const target = targetOf(item);
    if (!target) return;
    hide();
    navigate(target);
  };

  const asked = text.trim() !== '';
  // Only the answer to the text as it now reads says there is nothing.
  const answered = asked && results.shownQuery === text.trim();
  const nothing = answered && !results.loading && !results.error && results.items.length === 0;
  return (
    <Modal
      open={open}
      title="搜索"
      footer={null}
      width={720}
      onCancel={hide}
      destroyOnHidden={false}
      styles={{ body: { maxHeight: '70vh', overflowY: 'auto' } }}
    >
      <Input
        autoFocus
        allowClear
        size="large"
        aria-label="搜索内容"
        prefix={<SearchOutlined />}
        placeholder="搜索群聊消息、实例对话、会话、交付物和群组"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <Space style={{ margin: '12px 0' }} wrap>
        <Select
          aria-label="内容类型"
          style={{ width: 140 }}
          value={kind}
          onChange={setKind}
          options={[
            { value: ALL, label: '全部类型' },
            ...SEARCH_KINDS.map((k) => ({ value: k, label: SEARCH_KIND_LABELS[k] })),
          ]}
        />
        <Select
          aria-label="群组"
          style={{ width: 200 }}
          value={groupId}
          onChange={setGroupId}
          options={groupOptions}
          showSearch={{ optionFilterProp: 'label' }}
        />
      </Space>
      {results.error && <Alert type="error" showIcon title={results.error} />}
      {!asked && <Typography.Text type="secondary">输入关键词开始搜索</Typography.Text>}
      {nothing && <Empty description="没有找到相关内容" />}
      {sections.map(([section, items]) => (
        <section key={section} aria-label={SEARCH_KIND_LABELS[section]}>
          <Typography.Text
            strong
            style={{ display: 'block', margin: '12px 0 4px', color: token.colorTextSecondary }}
          >
            {SEARCH_KIND_LABELS[section]}（{items.length}）
          </Typography.Text>
          <ul style={{ margin: 0, padding: 0 }}>
            {items.map((item, i) => (
              <ResultRow
                key={`${item.kind}-${item.message_id ?? ''}-${i}`}
                item={item}
                onOpen={openItem}
              />
            ))}
          </ul>
        </section>
      ))}
      {results.loading && (
        <div style={{ textAlign: 'center', padding: 12 }}>
          <Spin />
        </div>
      )}
      {results.nextBefore && !results.loading && (
        <div style={{ textAlign: 'center', marginTop: 12 }}>
          <Button onClick={results.loadMore}>加载更多</Button>
        </div>
      )}
    </Modal>
  );
}
