// Rules of the instance chat: which model and headers a message goes with, how its
// content is composed, and how session times read.
import type { ModelConfig } from '../modelConfigs/modelConfig';

export const GATEWAY_MODEL = 'openclaw';
export const MODEL_HEADER = 'x-openclaw-model';
export const DEEP_THINKING_PREFIX = '[请深度思考] ';
export const IMAGE_ONLY_TEXT = '请分析这张图片';
export const ATTACHMENT_LIMIT = 5000;

export interface ChatRouting {
  model: string;
  headers: Record<string, string>;
}

/** The configuration bound to an instance: the first of its configuration ids that is loaded. */
export function boundConfig(
  modelConfigIds: readonly (string | number)[] | undefined,
  configs: readonly ModelConfig[],
): ModelConfig | undefined {
  const first = modelConfigIds?.[0];
  if (first === undefined) return undefined;
  return configs.find((c) => String(c.id) === String(first));
}

export function resolveChatRouting(config: ModelConfig | undefined, selected: string): ChatRouting {
  if (config) {
    if (config.enableTools) {
      return {
        model: GATEWAY_MODEL,
        headers: config.defaultModel ? { [MODEL_HEADER]: config.defaultModel } : {},
      };
    }
    return { model: selected === GATEWAY_MODEL ? config.defaultModel : selected, headers: {} };
  }
  const slash = selected.indexOf('/');
  const target = slash >= 0 ? selected.slice(slash + 1) : selected;
  const plain = !target || target === GATEWAY_MODEL || target === 'openclaw/default';
  return { model: GATEWAY_MODEL, headers: plain ? {} : { [MODEL_HEADER]: target } };
}

export interface FileAttachment {
  name: string;
  content: string;
  type: string;
}

export interface PastedImage {
  name: string;
  dataUrl: string;
}

export type ContentPart =
  { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

/** The user turn as sent: parts when images go along, else the text with attachments and prefix. */
export function composeUserContent(
  text: string,
  images: readonly PastedImage[],
  attachments: readonly FileAttachment[],
  deepThinking: boolean,
): string | ContentPart[] {
  if (images.length > 0) {
    return [
      { type: 'text', text: text || IMAGE_ONLY_TEXT },
      ...images.map((image): ContentPart => ({
        type: 'image_url',
        image_url: { url: image.dataUrl },
      })),
    ];
  }
  let content = text;
  if (attachments.length > 0) {
    const blocks = attachments.map(
      (a) => `### ${a.name}\n\n${a.content.slice(0, ATTACHMENT_LIMIT)}`,
    );
    content = `${text}\n\n---\n**附件内容:**\n\n${blocks.join('\n\n')}`;
  }
  return deepThinking ? DEEP_THINKING_PREFIX + content : content;
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** "14:05" today, "昨天", "{N}天前" within a week, else "3月5日". */
export function formatSessionTime(value: string, now: Date = new Date()): string {
  const time = new Date(value);
  const days = Math.floor((now.getTime() - time.getTime()) / DAY_MS);
  if (days <= 0) {
    const two = (n: number) => String(n).padStart(2, '0');
    return `${two(time.getHours())}:${two(time.getMinutes())}`;
  }
  if (days === 1) return '昨天';
  if (days < 7) return `${days}天前`;
  return `${time.getMonth() + 1}月${time.getDate()}日`;
}

export function failureNotice(message: string): string {
  return [
    `❌ 连接失败: ${message}`,
    '',
    '请检查:',
    '1. 实例是否在线',
    '2. 网络连接是否正常',
    '3. Token 是否正确',
  ].join('\n');
}

/** Name of a pasted image: the local time of day without colons, always ".png". */
export function pastedImageName(at: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `图片_${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}.png`;
}

/** Notice and stored content of a chosen file, by its extension. */
export function attachmentOf(
  name: string,
  text: string,
): { notice: 'info' | 'success'; message: string; content: string } {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (ext === 'pdf')
    return {
      notice: 'info',
      message: 'PDF 文件已上传,正在提取文本...',
      content: `[PDF文件: ${name}]\n${text}`,
    };
  if (ext === 'doc' || ext === 'docx')
    return { notice: 'info', message: 'Word 文件已上传', content: `[Word文件: ${name}]\n${text}` };
  return { notice: 'success', message: `文件 ${name} 已上传`, content: text };
}
