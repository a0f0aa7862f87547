// Renders reply text as CommonMark with the GitHub extensions (tables, strike-through, task
// lists, autolinks). HTML in the reply is shown as text, never interpreted; links open web and mail
// addresses only, through the same path as the interface's other outside links; pictures load
// only from data: or the platform server.
import {
  Fragment,
  memo,
  type CSSProperties,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import type { Element, ElementContent } from 'hast';
import { theme } from 'antd';
import { useOpenLink } from '../openLink';
import CodeBlock from './CodeBlock';
import htmlAsText from './htmlAsText';
import { safeHref, safeImageSrc } from './links';
import { splitBlocks, splitGrowing } from './streaming';
import './markdown.css';

function SafeLink({ href, children }: { href?: string; children?: ReactNode }) {
  const open = useOpenLink();
  const target = safeHref(href);
  if (!target) return <span>{children}</span>;
  const click = (event: MouseEvent) => {
    event.preventDefault();
    open(target);
  };
  return (
    <a href={target} target="_blank" rel="noopener noreferrer" onClick={click}>
      {children}
    </a>
  );
}

function SafeImage({ src, alt }: { src?: string; alt?: string }) {
  const shown = safeImageSrc(src);
  if (shown) return <img src={shown} alt={alt ?? ''} />;
  return <SafeLink href={src}>{alt || src}</SafeLink>;
}

function textOf(node: ElementContent): string {
  if (node.type === 'text') return node.value;
  return node.type === 'element' ? node.children.map(textOf).join('') : '';
}

/** A fenced or indented block: the `code` element inside `pre`, with its "language-x" class. */
function Pre({ node }: { node?: Element }) {
  const code = node?.children.find((c): c is Element => c.type === 'element');
  const classes = code?.properties.className;
  const list = Array.isArray(classes) ? classes.map(String) : [];
  const lang = list.find((c) => c.startsWith('language-'))?.slice('language-'.length) ?? '';
  const text = code ? textOf(code).replace(/\n$/, '') : '';
  return <CodeBlock lang={lang} code={text} />;
}

const COMPONENTS: Components = {
  a: ({ href, children }) => <SafeLink href={href}>{children}</SafeLink>,
  img: ({ src, alt }) => <SafeImage src={typeof src === 'string' ? src : undefined} alt={alt} />,
  pre: ({ node }) => <Pre node={node} />,
};

const PLUGINS = [remarkGfm, htmlAsText];

// Addresses are judged by the components above; this keeps them as written.
const keepUrl = (url: string) => url;

const OPTIONS = {
  remarkPlugins: PLUGINS,
  skipHtml: true,
  urlTransform: keepUrl,
  components: COMPONENTS,
};

/** Finished texts shown lately and their elements: a reply drawn again is not parsed again. */
const parsed = new Map<string, ReactElement>();
const KEPT = 200;

export function renderMarkdown(text: string, keep = true): ReactElement {
  const hit = parsed.get(text);
  if (hit) {
    parsed.delete(text);
    parsed.set(text, hit);
    return hit;
  }
  const element = Markdown({ ...OPTIONS, children: text });
  if (!keep) return element;
  parsed.set(text, element);
  if (parsed.size > KEPT) parsed.delete(parsed.keys().next().value as string);
  return element;
}

export interface MarkdownViewProps {
  text: string;
  /** The text is a reply still arriving: an unclosed fence or table shows as text for now. */
  growing?: boolean;
}

function MarkdownView({ text, growing = false }: MarkdownViewProps) {
  const { token } = theme.useToken();
  const vars = {
    '--md-border': token.colorBorder,
    '--md-muted': token.colorTextSecondary,
    '--md-code-font': token.fontFamilyCode,
    wordBreak: 'break-word',
  } as CSSProperties;
  if (!growing)
    return (
      <div className="md-reply" style={vars}>
        {renderMarkdown(text)}
      </div>
    );
  const { settled, tail } = splitGrowing(text);
  return (
    <div className="md-reply" style={vars}>
      {settled &&
        splitBlocks(settled).map((piece, i, all) => (
          // The pieces before the last one are final: each is parsed once.
          <Fragment key={i}>{renderMarkdown(piece, i < all.length - 1)}</Fragment>
        ))}
      {tail && <div style={{ whiteSpace: 'pre-wrap' }}>{tail}</div>}
    </div>
  );
}

export default memo(MarkdownView);
