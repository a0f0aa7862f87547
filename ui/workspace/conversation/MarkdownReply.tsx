// Renders a model reply from its Markdown as React elements only: no HTML from the reply is
// ever interpreted, and links open web addresses only.
import { Fragment, useMemo, type ReactNode } from 'react';
import { App, Button, theme } from 'antd';
import { CopyOutlined } from '@ant-design/icons';
import { parseMarkdown, type Block, type Inline } from './markdown';

function inlines(list: Inline[]): ReactNode {
  return list.map((node, i) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={i}>{node.text}</Fragment>;
      case 'code':
        return <code key={i}>{node.text}</code>;
      case 'strong':
        return <strong key={i}>{inlines(node.children)}</strong>;
      case 'em':
        return <em key={i}>{inlines(node.children)}</em>;
      case 'link':
        return (
          <a key={i} href={node.href} target="_blank" rel="noopener noreferrer">
            {inlines(node.children)}
          </a>
        );
    }
  });
}

function CodeBlock({ lang, text }: { lang: string; text: string }) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const copy = () =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => message.success('已复制'),
        () => message.error('复制失败'),
      );
  return (
    <div style={{ position: 'relative', margin: '8px 0' }}>
      <Button
        size="small"
        type="text"
        icon={<CopyOutlined />}
        onClick={() => void copy()}
        aria-label="复制代码"
        style={{ position: 'absolute', top: 4, right: 4 }}
      />
      <pre
        data-lang={lang || undefined}
        style={{
          background: token.colorFillTertiary,
          color: token.colorText,
          padding: '12px 40px 12px 12px',
          borderRadius: token.borderRadius,
          overflowX: 'auto',
          margin: 0,
        }}
      >
        <code>{text}</code>
      </pre>
    </div>
  );
}

function block(node: Block, key: number, border: string): ReactNode {
  switch (node.kind) {
    case 'code':
      return <CodeBlock key={key} lang={node.lang} text={node.text} />;
    case 'heading': {
      const Tag = `h${Math.min(node.level + 2, 6)}` as 'h3';
      return <Tag key={key}>{inlines(node.children)}</Tag>;
    }
    case 'list': {
      const List = node.ordered ? 'ol' : 'ul';
      return (
        <List key={key}>
          {node.items.map((item, i) => (
            <li key={i}>{inlines(item)}</li>
          ))}
        </List>
      );
    }
    case 'table': {
      const cell = { border: `1px solid ${border}`, padding: '4px 8px' };
      return (
        <table key={key} style={{ borderCollapse: 'collapse', margin: '8px 0' }}>
          <thead>
            <tr>
              {node.head.map((c, i) => (
                <th key={i} style={cell}>
                  {inlines(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {node.rows.map((row, r) => (
              <tr key={r}>
                {row.map((c, i) => (
                  <td key={i} style={cell}>
                    {inlines(c)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    case 'quote':
      return (
        <blockquote
          key={key}
          style={{
            borderLeft: `3px solid ${border}`,
            margin: '8px 0',
            paddingLeft: 8,
            whiteSpace: 'pre-wrap',
          }}
        >
          {inlines(node.children)}
        </blockquote>
      );
    case 'paragraph':
      return (
        <p key={key} style={{ margin: '4px 0', whiteSpace: 'pre-wrap' }}>
          {inlines(node.children)}
        </p>
      );
  }
}

export default function MarkdownReply({ text }: { text: string }) {
  const { token } = theme.useToken();
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="markdown-reply">{blocks.map((b, i) => block(b, i, token.colorBorder))}</div>
  );
}
