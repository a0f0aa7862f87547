// A fenced code block: its language, a copy button and, once the grammars have loaded, colours.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { theme } from 'antd';
import { CheckOutlined, CopyOutlined } from '@ant-design/icons';
import './markdown.css';

type Highlighter = (code: string, lang: string) => ReactNode | null;

let highlighter: Promise<Highlighter> | null = null;

/** Loads the grammars once, the first time a code block is shown. */
function loadHighlighter(): Promise<Highlighter> {
  highlighter ??= import('./highlight').then((m) => m.highlight);
  return highlighter;
}

export const COPIED_MS = 2000;

function useCopied(text: string) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), COPIED_MS);
        },
        (error: unknown) => console.error('[CodeBlock] 复制失败:', error),
      );
  return { copied, copy };
}

export default function CodeBlock({ lang, code }: { lang: string; code: string }) {
  const { token } = theme.useToken();
  const [coloured, setColoured] = useState<ReactNode | null>(null);
  const { copied, copy } = useCopied(code);

  useEffect(() => {
    let live = true;
    setColoured(null);
    if (lang)
      loadHighlighter().then(
        (colour) => live && setColoured(colour(code, lang.toLowerCase())),
        (error: unknown) => console.error('[CodeBlock] 加载语法高亮失败:', error),
      );
    return () => {
      live = false;
    };
  }, [code, lang]);

  const colours = {
    '--md-code-bg': token.colorFillTertiary,
    '--md-code-text': token.colorText,
    '--md-code-muted': token.colorTextSecondary,
    '--md-code-border': token.colorBorderSecondary,
    '--md-code-keyword': token.colorPrimaryText,
    '--md-code-string': token.colorSuccessText,
    '--md-code-number': token.colorWarningText,
    '--md-code-title': token.colorInfoText,
    '--md-code-attr': token.colorErrorText,
    borderRadius: token.borderRadius,
    fontFamily: token.fontFamilyCode,
  } as CSSProperties;

  return (
    <div className="md-code" style={colours}>
      <div className="md-code-bar">
        <span className="md-code-lang">{lang || 'text'}</span>
        <button type="button" className="md-code-copy" onClick={() => void copy()}>
          {copied ? <CheckOutlined /> : <CopyOutlined />} {copied ? '已复制' : '复制'}
        </button>
      </div>
      <pre data-lang={lang || undefined}>
        <code className="hljs">{coloured ?? code}</code>
      </pre>
    </div>
  );
}
