import { afterEach, describe, expect, it, vi } from 'vitest';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import { attachmentFromText, pastedImageName } from './composer/files';
import { memberStatusOf, isEnabledMember } from './memberStatus';
import { sizeInKb } from './messages/messageTime';
import { startWorkflow, type StartContext } from './workflow';

describe('reading an attached file', () => {
  it.each([
    ['notes.md', 'success', '文件 notes.md 已上传', '正文'],
    ['report.PDF', 'info', 'PDF 文件已上传，正在提取文本...', '[PDF文件: report.PDF]\n正文'],
    ['plan.docx', 'info', 'Word 文件已上传', '[Word文件: plan.docx]\n正文'],
    ['README', 'success', '文件 README 已上传', '正文'],
  ])('%s', (name, kind, toast, content) => {
    const read = attachmentFromText(name, 'text/plain', '正文');
    expect(read.toast).toEqual({ kind, text: toast });
    expect(read.attachment).toEqual({ name, type: 'text/plain', content });
  });

  it('names a pasted image after the time without colons', () => {
    expect(pastedImageName(new Date(2025, 0, 1, 9, 5, 7))).toBe('图片_090507.png');
  });

  it('shows 2048 bytes as 2.0 KB', () => {
    expect(sizeInKb(2048)).toBe('2.0 KB');
  });
});

describe('member status', () => {
  it.each([
    ['no status, enabled', {}, undefined, 'online'],
    ['no status, is_active false', { is_active: false }, undefined, 'offline'],
    // is_active wins over enabled when both are present.
    ['is_active true over enabled false', { is_active: true, enabled: false }, undefined, 'online'],
    ['no is_active, enabled false', { enabled: false }, undefined, 'offline'],
    ['a received status', {}, 'thinking', 'thinking'],
    ['an unknown received status', {}, 'sleeping', 'offline'],
    // Names every plain object inherits are no statuses.
    ['toString', {}, 'toString', 'offline'],
    ['constructor', {}, 'constructor', 'offline'],
    ['__proto__', {}, '__proto__', 'offline'],
    ['hasOwnProperty', {}, 'hasOwnProperty', 'offline'],
  ])('%s', (_n, flags, received, status) => {
    expect(memberStatusOf({ id: 'a', ...flags }, received)).toBe(status);
  });

  it('reads enabled from is_active first', () => {
    expect(isEnabledMember({ id: 'a', is_active: false, enabled: true })).toBe(false);
  });
});

describe('starting the workflow', () => {
  afterEach(() => vi.unstubAllGlobals());

  function context(): StartContext & { calls: Record<string, unknown[]> } {
    const calls: Record<string, unknown[]> = { success: [], error: [], sent: [], reload: [] };
    return {
      calls,
      groupId: 'g1',
      members: [{ id: 'pm', name: '产品小云' }],
      notify: { success: (t) => calls.success.push(t), error: (t) => calls.error.push(t) },
      reloadStatus: () => calls.reload.push(true),
      setInputAndSend: (t) => calls.sent.push(t),
    };
  }

  it.each([
    [
      'hands the prompt to the first stage member',
      { success: true, stage_name: '需求分析', prompt: '请提需求', actor_id: 'pm' },
      { success: ['工作流已启动：需求分析'], sent: ['@产品小云 请提需求'], error: [] },
    ],
    [
      'sends nothing for an unknown actor',
      { success: true, stage_name: 'x', prompt: 'p', actor_id: 'zz' },
      { sent: [] },
    ],
    ['shows the refusal', { success: false, error: '已在运行' }, { error: ['已在运行'], sent: [] }],
    ['falls back to "启动失败"', { success: false }, { error: ['启动失败'] }],
  ])('%s', async (_n, answer, expected) => {
    stubFetch(async () => jsonResponse(answer));
    const ctx = context();
    await startWorkflow(ctx, '做一个工具');
    expect(ctx.calls).toMatchObject(expected);
  });

  it('reports an answer that is not JSON', async () => {
    stubFetch(async () => new Response('<html>'));
    const ctx = context();
    await startWorkflow(ctx, '');
    expect(ctx.calls.error).toEqual(['启动工作流失败']);
  });
});
