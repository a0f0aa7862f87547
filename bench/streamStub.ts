// The synthetic network of the streaming bench: an init script that answers the turn-based
// reply call of the page with a stream of interleaved members, paced like a model gateway.
// Every other call of the page goes to the real server.
import type { BenchMember } from './chatSeed';

export interface StubReply {
  member_id: string;
  member_name: string;
  role_icon: string;
  text: string;
}

/** What the page keeps about the stub's streams (on `window.replyStub`). */
export interface StubRecord {
  /** performance.now() of each stream's first and last event. */
  streams: { started: number; ended: number; chunks: number }[];
}

const TEXTS: Record<string, string> = {
  'm-arch': [
    '## 方案评估',
    '',
    '整体思路可行，我从架构角度补充三点：',
    '',
    '1. **分层**：消息列表只负责绘制，滚动位置和跟随逻辑放在独立的钩子里，便于单独测试。',
    '2. **数据流**：流式回复先写入本地状态，结束后再随下一次写入同步到服务器，避免每个分片都发请求。',
    '3. **容量**：单个群组的历史按页读取，每页 50 条，记录本身只带最近 200 条。',
    '',
    '> 风险：多个成员同时回复时，更新频率会翻倍，需要确认列表不会整表重绘。',
    '',
    '建议先做一个压测页面，用三路并发流验证帧率，再决定是否需要合并更新。',
  ].join('\n'),
  'm-fe': [
    '前端这边的实现细节如下：',
    '',
    '- 气泡组件用 `memo` 包裹，只有内容变化的那一条会重新渲染；',
    '- 行高由 `ResizeObserver` 实测，增长中的气泡每次变高都会修正后续行的位置；',
    '- 用户向上翻看历史时停止自动跟随，回到底部 80 像素以内再恢复。',
    '',
    '```ts',
    'const following = scrollHeight - scrollTop - clientHeight < 80;',
    '```',
    '',
    '另外，Markdown 目前按纯文本显示，换行和空格都会保留。**今天**可以提交第一版，明天补充单元测试和截图。',
  ].join('\n'),
  'm-qa': [
    '### 测试计划',
    '',
    '| 场景 | 预期 |',
    '|---|---|',
    '| 三名成员同时流式回复 | 每条回复独立增长，互不覆盖 |',
    '| 回复过程中向上滚动 | 列表停止跟随，位置保持不变 |',
    '| 回复结束后发送新消息 | 列表回到底部 |',
    '',
    '回归范围包括导出、引用回复和表情反应。发现的问题我会在看板上建任务，并附上复现步骤、浏览器版本和日志片段，方便大家定位。',
    '',
    '预计明天中午前给出第一轮测试报告。',
  ].join('\n'),
};

/**
 * The members' replies, with their names and icons as the server would send them. A member
 * without a text of its own gets one of the others under a line with its name, so that every
 * reply is told apart from the rest.
 */
export function stubReplies(members: readonly BenchMember[]): StubReply[] {
  const texts = Object.values(TEXTS);
  return members.map((m, i) => ({
    member_id: m.id,
    member_name: m.name,
    role_icon: m.roleIcon,
    text: TEXTS[m.id] ?? `**${m.name}**：\n\n${texts[i % texts.length]}`,
  }));
}

const CODE_LINES = Array.from({ length: 38 }, (_, i) =>
  i % 6 === 0
    ? `  // 第 ${i / 6 + 1} 组：按成员分批合并更新`
    : `  const step${i} = await queue.take(${i}, { member: id, limit: ${10 + i} });`,
);

/**
 * Replies as models write them when asked for a plan: a heading, a nested list, a table and a
 * 40-line code block each, closed by a plain line that tells the reply is whole.
 */
export function markdownReplies(members: readonly BenchMember[]): StubReply[] {
  return members.map((m) => ({
    member_id: m.id,
    member_name: m.name,
    role_icon: m.roleIcon,
    text: [
      `## ${m.name} 的实施方案`,
      '',
      '先说结论：方案可行，**风险可控**，但需要把更新合并后再绘制。',
      '',
      '- 数据流',
      '  - 分片先进入本地缓冲，每 50 毫秒合并一次；',
      '  - 结束后随下一次写入同步到服务器。',
      '- 绘制：只重绘增长中的那一条气泡，`memo` 挡住其余的。',
      '',
      '| 项目 | 负责人 | 预计 |',
      '|---|---|--:|',
      '| 合并更新 | 前端 | 1 天 |',
      '| 压测页面 | 测试 | 2 天 |',
      '| 回归测试 | 测试 | 1 天 |',
      '',
      '```ts',
      'export async function drain(queue: Queue, id: string): Promise<void> {',
      ...CODE_LINES,
      '}',
      '```',
      '',
      `以上是${m.name}的完整回复。`,
    ].join('\n'),
  }));
}

/**
 * Installed with `page.addInitScript(installReplyStub, { replies, intervalMs })`. Runs in the
 * page before its own scripts, so the page's calls find the wrapped `fetch`. Each member asked
 * for in `member_ids` gets "member_start", then a "content" event due every `intervalMs` from the
 * stream's start (2 to 5 characters each; a busy page gets the overdue ones together) and
 * "member_done"; the members run at once, spread evenly over one period, so
 * their events interleave. The stream closes after the last member is done.
 */
export function installReplyStub({
  replies,
  intervalMs,
}: {
  replies: StubReply[];
  intervalMs: number;
}) {
  const record: StubRecord = { streams: [] };
  (window as unknown as { replyStub: StubRecord }).replyStub = record;
  const original = window.fetch.bind(window);
  const encoder = new TextEncoder();

  const stream = (ids: string[]) => {
    const asked = replies.filter((r) => ids.includes(r.member_id));
    const entry = { started: 0, ended: 0, chunks: 0 };
    record.streams.push(entry);
    return new ReadableStream<Uint8Array>({
      start(controller) {
        const send = (event: string, data: unknown) => {
          if (!entry.started) entry.started = performance.now();
          controller.enqueue(encoder.encode(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`));
        };
        let open = asked.length;
        if (open === 0) controller.close();
        // Chunks are due on a fixed schedule from the stream's start, not a period after the
        // previous one: a page that is busy when a chunk is due gets it, with any others then
        // due, as soon as it runs again, as data arriving from a network would be.
        const t0 = performance.now();
        asked.forEach((reply, k) => {
          const offset = (k * intervalMs) / asked.length;
          let at = 0;
          let n = 0;
          const tick = () => {
            if (at === 0 && n === 0) {
              send('member_start', {
                member_id: reply.member_id,
                member_name: reply.member_name,
                role_icon: reply.role_icon,
              });
            }
            while (at < reply.text.length && t0 + offset + n * intervalMs <= performance.now()) {
              const size = 2 + ((n * 7 + k) % 4);
              send('content', {
                member_id: reply.member_id,
                chunk: reply.text.slice(at, at + size),
              });
              at += size;
              n += 1;
              entry.chunks += 1;
            }
            if (at < reply.text.length) {
              setTimeout(tick, Math.max(0, t0 + offset + n * intervalMs - performance.now()));
              return;
            }
            send('member_done', { member_id: reply.member_id, full_content: reply.text });
            open -= 1;
            if (open === 0) {
              entry.ended = performance.now();
              controller.close();
            }
          };
          setTimeout(tick, offset);
        });
      },
    });
  };

  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    const method = (
      init?.method ?? (input instanceof Request ? input.method : 'GET')
    ).toUpperCase();
    if (method !== 'POST' || !/^\/api\/chat\/groups\/[^/]+\/chat\/stream$/.test(url.pathname)) {
      return original(input, init);
    }
    const body = JSON.parse(typeof init?.body === 'string' ? init.body : '{}') as {
      member_ids?: string[];
    };
    return Promise.resolve(
      new Response(stream(body.member_ids ?? []), {
        status: 200,
        headers: { 'Content-Type': 'text/event-stream; charset=utf-8' },
      }),
    );
  };
}
