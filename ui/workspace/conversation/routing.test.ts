import { describe, expect, it } from 'vitest';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import {
  attachmentOf,
  boundConfig,
  composeUserContent,
  failureNotice,
  formatSessionTime,
  pastedImageName,
  resolveChatRouting,
} from './routing';

const config = (extra: Partial<ModelConfig>) =>
  ({
    id: 7,
    name: 'c',
    models: [],
    defaultModel: 'gpt-4o',
    enableTools: false,
    ...extra,
  }) as ModelConfig;

describe('resolveChatRouting', () => {
  it.each([
    {
      case: 'tools on, selector ignored',
      c: config({ enableTools: true }),
      s: 'qwen',
      model: 'openclaw',
      headers: { 'x-openclaw-model': 'gpt-4o' },
    },
    {
      case: 'tools on without a default model',
      c: config({ enableTools: true, defaultModel: '' }),
      s: 'openclaw',
      model: 'openclaw',
      headers: {},
    },
    {
      case: 'tools off, selector at the default',
      c: config({}),
      s: 'openclaw',
      model: 'gpt-4o',
      headers: {},
    },
    {
      case: 'tools off, a model chosen',
      c: config({}),
      s: 'qwen-max',
      model: 'qwen-max',
      headers: {},
    },
    {
      case: 'no config, selector at the default',
      c: undefined,
      s: 'openclaw',
      model: 'openclaw',
      headers: {},
    },
    {
      case: 'no config, provider/model',
      c: undefined,
      s: 'deepseek/deepseek-chat',
      model: 'openclaw',
      headers: { 'x-openclaw-model': 'deepseek-chat' },
    },
    {
      case: 'no config, only the first slash splits',
      c: undefined,
      s: 'a/b/c',
      model: 'openclaw',
      headers: { 'x-openclaw-model': 'b/c' },
    },
    {
      case: 'no config, a plain model',
      c: undefined,
      s: 'qwen',
      model: 'openclaw',
      headers: { 'x-openclaw-model': 'qwen' },
    },
    {
      case: 'no config, nothing after the slash',
      c: undefined,
      s: 'openai/',
      model: 'openclaw',
      headers: {},
    },
    {
      case: 'no config, x/openclaw',
      c: undefined,
      s: 'x/openclaw',
      model: 'openclaw',
      headers: {},
    },
    {
      case: 'no config, x/openclaw/default',
      c: undefined,
      s: 'x/openclaw/default',
      model: 'openclaw',
      headers: {},
    },
    { case: 'no config, empty selector', c: undefined, s: '', model: 'openclaw', headers: {} },
  ])('$case', ({ c, s, model, headers }) => {
    expect(resolveChatRouting(c, s)).toEqual({ model, headers });
  });

  it.each([
    { ids: [], found: undefined },
    { ids: ['7'], found: 7 },
    { ids: [7, 8], found: 7 },
    { ids: [8, 7], found: undefined },
  ])('the bound configuration of $ids is $found', ({ ids, found }) => {
    expect(boundConfig(ids, [config({}), config({ id: 9 })])?.id).toBe(found);
  });
});

describe('composeUserContent', () => {
  const note = { name: 'a.txt', content: 'x'.repeat(6000), type: 'text/plain' };
  const image = { name: '图片_1.png', dataUrl: 'data:image/png;base64,AA' };

  it.each([
    { case: 'plain text', text: 'hi', images: [], files: [], deep: false, sent: 'hi' },
    {
      case: 'deep thinking prefixes the text',
      text: 'hi',
      images: [],
      files: [],
      deep: true,
      sent: '[请深度思考] hi',
    },
    {
      case: 'deep thinking prefixes the whole text with the attachments',
      text: 'hi',
      images: [],
      files: [
        { name: 'n.md', content: 'body', type: '' },
        { name: 'm.txt', content: 'more', type: '' },
      ],
      deep: true,
      sent: '[请深度思考] hi\n\n---\n**附件内容:**\n\n### n.md\n\nbody\n\n### m.txt\n\nmore',
    },
    {
      case: 'images make parts, without attachments or prefix',
      text: '',
      images: [image, { ...image, dataUrl: 'data:image/jpeg;base64,BB' }],
      files: [note],
      deep: true,
      sent: [
        { type: 'text', text: '请分析这张图片' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,AA' } },
        { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,BB' } },
      ],
    },
  ])('$case', ({ text, images, files, deep, sent }) => {
    expect(composeUserContent(text, images, files, deep)).toEqual(sent);
  });

  it('cuts each attachment at 5,000 characters', () => {
    const sent = composeUserContent('t', [], [note], false) as string;
    expect(sent.endsWith('### a.txt\n\n' + 'x'.repeat(5000))).toBe(true);
  });
});

describe('formatSessionTime', () => {
  const now = new Date(2025, 5, 20, 12, 0, 0);
  const ago = (hours: number) => new Date(now.getTime() - hours * 3600_000).toISOString();
  it.each([
    { age: '2 hours', value: ago(2), shown: '10:00' },
    { age: '23 hours', value: ago(23), shown: '13:00' },
    { age: '30 hours', value: ago(30), shown: '昨天' },
    { age: '3 days', value: ago(72), shown: '3天前' },
    { age: '6.9 days', value: ago(6 * 24 + 23), shown: '6天前' },
    { age: '10 days', value: ago(240), shown: '6月10日' },
    { age: 'a local time without a zone', value: '2025-03-05T09:07:00', shown: '3月5日' },
  ])('$age ago shows $shown', ({ value, shown }) => {
    expect(formatSessionTime(value, now)).toBe(shown);
  });
});

describe('composer texts', () => {
  it.each([
    {
      name: 'r.PDF',
      notice: 'info',
      message: 'PDF 文件已上传,正在提取文本...',
      content: '[PDF文件: r.PDF]\nT',
    },
    {
      name: 'w.docx',
      notice: 'info',
      message: 'Word 文件已上传',
      content: '[Word文件: w.docx]\nT',
    },
    { name: 'w.doc', notice: 'info', message: 'Word 文件已上传', content: '[Word文件: w.doc]\nT' },
    { name: 'a.pdf.txt', notice: 'success', message: '文件 a.pdf.txt 已上传', content: 'T' },
  ])('a chosen $name', ({ name, ...expected }) => {
    expect(attachmentOf(name, 'T')).toEqual(expected);
  });

  it('names a pasted image by the time of day, always as png', () => {
    expect(pastedImageName(new Date(2025, 0, 1, 14, 3, 22))).toBe('图片_140322.png');
  });

  it('the failure notice has its six lines', () => {
    expect(failureNotice('超时').split('\n')).toEqual([
      '❌ 连接失败: 超时',
      '',
      '请检查:',
      '1. 实例是否在线',
      '2. 网络连接是否正常',
      '3. Token 是否正确',
    ]);
  });
});
