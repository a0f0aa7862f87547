// The text of a reply as the user chose to see replies: plain text (line breaks and blanks
// kept, nothing interpreted) or rendered Markdown. The Markdown renderer is loaded the first
// time it is needed; until then the plain text shows.
import { lazy, Suspense, type CSSProperties } from 'react';
import { useInstanceStore, DEFAULT_APP_CONFIG } from '../useInstanceStore';

const MarkdownView = lazy(() => import('./MarkdownView'));

const PLAIN: CSSProperties = { whiteSpace: 'pre-wrap', wordBreak: 'break-word' };

/** Whether replies are shown as Markdown ("消息显示" in the settings). */
export function useMarkdownReplies(): boolean {
  return useInstanceStore((s) => (s.config ?? DEFAULT_APP_CONFIG).messageDisplay === 'markdown');
}

export function PlainText({ text }: { text: string }) {
  return <div style={PLAIN}>{text}</div>;
}

export interface ReplyTextProps {
  text: string;
  /** Shown as Markdown; plain text otherwise. */
  markdown: boolean;
  growing?: boolean;
}

export default function ReplyText({ text, markdown, growing }: ReplyTextProps) {
  if (!markdown) return <PlainText text={text} />;
  return (
    <Suspense fallback={<PlainText text={text} />}>
      <MarkdownView text={text} growing={growing} />
    </Suspense>
  );
}
