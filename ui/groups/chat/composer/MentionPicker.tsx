import { useEffect, useRef, useState } from 'react';
import { Tag, Typography, theme } from 'antd';
import type { MentionCandidate } from './mentionCandidates';

interface Props {
  /** The list's id; each row's id is this id, "-" and the row's index. */
  id: string;
  candidates: readonly MentionCandidate[];
  /** The row the keyboard marks, which Enter chooses. */
  active: number;
  onChoose: (candidate: MentionCandidate) => void;
}

export const optionId = (listId: string, index: number) => `${listId}-${index}`;

const KIND_TAGS = { all: '全体', role: '角色', member: '成员' } as const;

/** The candidates for the mention being typed, in a box right above the input. */
export default function MentionPicker({ id, candidates, active, onChoose }: Props) {
  const { token } = theme.useToken();
  const [hovered, setHovered] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  // The box scrolls: keep the marked row in sight as the arrow keys move it.
  useEffect(() => {
    list.current
      ?.querySelector(`[id="${optionId(id, active)}"]`)
      ?.scrollIntoView?.({ block: 'nearest' });
  }, [id, active]);

  const tone = (candidate: MentionCandidate) =>
    candidate.tone === 'gold' ? 'gold' : candidate.tone === 'blue' ? 'blue' : 'default';

  return (
    <div
      ref={list}
      id={id}
      role="listbox"
      aria-label="选择成员"
      style={{
        position: 'absolute',
        bottom: '100%',
        left: 0,
        right: 0,
        marginBottom: 4,
        maxHeight: 200,
        overflowY: 'auto',
        background: token.colorBgElevated,
        border: `1px solid ${token.colorBorderSecondary}`,
        borderRadius: token.borderRadius,
        boxShadow: token.boxShadowSecondary,
        zIndex: 10,
      }}
    >
      {candidates.length === 0 && (
        <Typography.Text type="secondary" style={{ display: 'block', padding: '8px 12px' }}>
          无匹配项
        </Typography.Text>
      )}
      {candidates.map((candidate, i) => (
        <div
          key={candidate.key}
          id={optionId(id, i)}
          role="option"
          aria-selected={i === active}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onChoose(candidate)}
          onMouseEnter={() => setHovered(candidate.key)}
          onMouseLeave={() => setHovered(null)}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '6px 12px',
            cursor: 'pointer',
            background:
              i === active || hovered === candidate.key ? token.colorFillSecondary : undefined,
          }}
        >
          <span>{candidate.icon}</span>
          <span style={{ flex: 1 }}>{candidate.name}</span>
          <Tag color={candidate.kind === 'member' ? 'blue' : tone(candidate)}>
            {KIND_TAGS[candidate.kind]}
          </Tag>
        </div>
      ))}
    </div>
  );
}
