// Finding text in the open group (Ctrl+F): the group's messages that match, newest first,
// stepped through with "上一个" (older) and "下一个" (newer), each shown in its place.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Input, Space, Typography, theme, type InputRef } from 'antd';
import { CloseOutlined, DownOutlined, UpOutlined } from '@ant-design/icons';
import { useSearchResults } from '../../../core/useSearchResults';

interface Props {
  groupId: string;
  onJump: (messageId: string) => void;
  onClose: () => void;
}

export default function FindBar({ groupId, onJump, onClose }: Props) {
  const { token } = theme.useToken();
  const [text, setText] = useState('');
  const input = useRef<InputRef>(null);
  const results = useSearchResults({ text, kind: 'group_message', groupId });
  const ids = useMemo(
    () => results.items.flatMap((item) => (item.message_id ? [String(item.message_id)] : [])),
    [results.items],
  );
  const [at, setAt] = useState(0);
  /** An older match asked for beyond the page read: stepped to when the next page is in. */
  const [stepping, setStepping] = useState(false);
  const jump = useRef(onJump);
  useEffect(() => {
    jump.current = onJump;
  });

  useEffect(() => input.current?.focus(), []);
  // A new query starts at its newest match.
  const first = results.shownQuery ? ids[0] : undefined;
  useEffect(() => {
    setAt(0);
    if (first) jump.current(first);
  }, [results.shownQuery, first]);

  const count = ids.length;
  const step = (to: number) => {
    setAt(to);
    jump.current(ids[to]);
  };
  useEffect(() => {
    if (!stepping || results.loading) return;
    setStepping(false);
    if (at + 1 < ids.length) {
      setAt(at + 1);
      jump.current(ids[at + 1]);
    }
  }, [stepping, results.loading, at, ids]);
  const older = () => {
    if (at + 1 < count) step(at + 1);
    else if (results.nextBefore) {
      setStepping(true);
      results.loadMore();
    }
  };
  const newer = () => {
    if (at > 0) step(at - 1);
  };

  const asked = text.trim() !== '' && results.shownQuery !== '';
  const status = !asked
    ? ''
    : count === 0
      ? '没有找到相关内容'
      : `${at + 1}/${count}${results.nextBefore ? '+' : ''}`;
  return (
    <div
      role="search"
      aria-label="在本群中查找"
      style={{
        position: 'absolute',
        top: 8,
        right: 16,
        zIndex: 2,
        padding: 8,
        background: token.colorBgElevated,
        boxShadow: token.boxShadowSecondary,
        borderRadius: token.borderRadiusLG,
      }}
    >
      <Space>
        <Input
          ref={input}
          allowClear
          aria-label="在本群中查找"
          placeholder="在本群中查找"
          value={text}
          style={{ width: 220 }}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onClose();
            else if (e.key === 'Enter') (e.shiftKey ? newer : older)();
          }}
        />
        <Typography.Text type="secondary" style={{ minWidth: 48 }} aria-live="polite">
          {results.error ?? status}
        </Typography.Text>
        <Button
          aria-label="上一个"
          icon={<UpOutlined />}
          disabled={!(at + 1 < count || results.nextBefore)}
          onClick={older}
        />
        <Button aria-label="下一个" icon={<DownOutlined />} disabled={at === 0} onClick={newer} />
        <Button type="text" aria-label="关闭查找" icon={<CloseOutlined />} onClick={onClose} />
      </Space>
    </div>
  );
}
