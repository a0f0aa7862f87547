// Icons and colours of stages and deliverable kinds, in the theme's palette.
import type { ReactNode } from 'react';
import type { GlobalToken } from 'antd';
import {
  CheckCircleOutlined,
  CodeOutlined,
  FileImageOutlined,
  FileMarkdownOutlined,
  FileOutlined,
  FileTextOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';

const STAGE_ICONS: Record<string, ReactNode> = {
  requirements: <FileTextOutlined />,
  design: <CodeOutlined />,
  development: <ThunderboltOutlined />,
  testing: <CheckCircleOutlined />,
  research: <FileTextOutlined />,
  writing: <FileMarkdownOutlined />,
  review: <CheckCircleOutlined />,
  interaction: <CodeOutlined />,
  visual: <FileImageOutlined />,
};

export function stageIcon(id: string): ReactNode {
  return STAGE_ICONS[id] ?? <FileTextOutlined />;
}

type KindStyle = { icon: (color: string) => ReactNode; color: (token: GlobalToken) => string };

const KINDS: Record<string, KindStyle> = {
  document: { icon: (c) => <FileTextOutlined style={{ color: c }} />, color: (t) => t.blue6 },
  prototype: { icon: (c) => <CodeOutlined style={{ color: c }} />, color: (t) => t.purple6 },
  code: { icon: (c) => <CodeOutlined style={{ color: c }} />, color: (t) => t.green6 },
  diagram: { icon: (c) => <FileImageOutlined style={{ color: c }} />, color: (t) => t.orange6 },
  spec: { icon: (c) => <FileMarkdownOutlined style={{ color: c }} />, color: (t) => t.cyan6 },
  report: { icon: (c) => <FileTextOutlined style={{ color: c }} />, color: (t) => t.magenta6 },
};

const OTHER_KIND: KindStyle = {
  icon: (c) => <FileOutlined style={{ color: c }} />,
  color: (t) => t.colorTextTertiary,
};

/** The icon of a deliverable kind, drawn in the kind's colour. */
export function kindIcon(type: string | undefined, token: GlobalToken): ReactNode {
  const kind = (type && KINDS[type]) || OTHER_KIND;
  return kind.icon(kind.color(token));
}
