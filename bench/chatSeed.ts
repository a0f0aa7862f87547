// Groups with realistic conversations for the chat benchmarks, written through the server's API.
import { api } from '../e2e/homeSteps';

export interface BenchMember {
  id: string;
  name: string;
  role: string;
  roleName: string;
  roleIcon: string;
  is_active: boolean;
}

export const MEMBERS: BenchMember[] = [
  {
    id: 'm-arch',
    name: '架构师老周',
    role: 'architect',
    roleName: '架构师',
    roleIcon: '🏗️',
    is_active: true,
  },
  {
    id: 'm-fe',
    name: '前端小峰',
    role: 'frontend',
    roleName: '前端开发',
    roleIcon: '🎨',
    is_active: true,
  },
  {
    id: 'm-qa',
    name: '测试阿敏',
    role: 'tester',
    roleName: '测试工程师',
    roleIcon: '🧪',
    is_active: true,
  },
  {
    id: 'm-pm',
    name: '产品小林',
    role: 'product',
    roleName: '产品经理',
    roleIcon: '📋',
    is_active: true,
  },
];

/** Six more members, for a group in which ten members answer at once. */
export const MORE_MEMBERS: BenchMember[] = [
  {
    id: 'm-be',
    name: '后端阿杰',
    role: 'backend',
    roleName: '后端工程师',
    roleIcon: '⚙️',
    is_active: true,
  },
  {
    id: 'm-ops',
    name: '运维小宋',
    role: 'devops',
    roleName: '运维工程师',
    roleIcon: '🛠️',
    is_active: true,
  },
  {
    id: 'm-ui',
    name: '设计小雨',
    role: 'designer',
    roleName: 'UI设计师',
    roleIcon: '🖌️',
    is_active: true,
  },
  {
    id: 'm-data',
    name: '数据老陈',
    role: 'data',
    roleName: '数据分析师',
    roleIcon: '📊',
    is_active: true,
  },
  {
    id: 'm-sec',
    name: '安全小吴',
    role: 'security',
    roleName: '安全专家',
    roleIcon: '🔒',
    is_active: true,
  },
  {
    id: 'm-doc',
    name: '文档小何',
    role: 'writer',
    roleName: '助手',
    roleIcon: '📝',
    is_active: true,
  },
];

/** Messages per write: well inside the server's body limit (8 MB) and the record's window. */
const WRITE_WINDOW = 200;
/** Seeded messages are this far apart, the last one a minute ago. */
const SPACING_MS = 2 * 60_000;

/** A small deterministic generator, so every run seeds the same conversation. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const pick = <T>(next: () => number, items: readonly T[]): T =>
  items[Math.floor(next() * items.length)];

const USER_LINES = [
  '登录页的验证码倒计时有问题，刷新后又从 60 秒开始了，大家看一下？',
  '@前端小峰 列表页滚动到底部时会闪一下，能查查原因吗',
  '@全体 今天下午三点前把本周的进度同步一下',
  '这个接口的返回结构能不能再简化一点？前端要做不少转换。',
  '@架构师老周 缓存层用 Redis 还是直接用本地 LRU，给个建议',
  '好的，先按这个方案推进，有问题随时说。',
  '@测试阿敏 回归测试覆盖到导出功能了吗？',
  '需求文档更新了第 3 节，请产品确认一下验收标准。',
];

const REPLY_OPENINGS = [
  '收到，我先梳理一下现状：',
  '我看了一下日志，问题出在这里：',
  '补充几点我的看法：',
  '结论先行：可以做，但要注意下面几件事。',
  '已经修好了，改动如下：',
];

const REPLY_POINTS = [
  '- **根因**：刷新时没有读取已保存的截止时间，计时器被重新初始化。',
  '- 列表采用窗口化渲染，只绘制可见区域附近的行，滚动时高度按实测值修正。',
  '- 接口统一返回 `{ data, total }`，分页参数放在查询串里，避免前端再做一次映射。',
  '- 本地 LRU 足够应付单实例场景；多实例部署时再引入 Redis，接口保持不变。',
  '- 回归用例新增 12 条，覆盖 Markdown 导出、JSON 导出和空群组导出三种情况。',
  '- 性能方面：首屏请求从 6 个合并成 2 个，首屏时间下降约 40%。',
  '- 风险：第三方短信通道偶尔超时，需要加重试和降级提示。',
  '1. 先写复现用例\n2. 定位到具体提交\n3. 修复后补充单元测试',
  '```ts\nconst deadline = Number(localStorage.getItem("code_deadline") ?? 0);\n```',
  '> 注意：这个改动会影响旧版本客户端的缓存格式，需要在发布说明里写清楚。',
];

const REPLY_CLOSINGS = [
  '今天下班前可以提交合并请求。',
  '有其他意见的话我再调整。',
  '详细说明已更新到项目文档。',
  '',
];

/** A reply of varied length: an opening line, one to five points, sometimes a closing line. */
function replyText(next: () => number): string {
  const lines = [pick(next, REPLY_OPENINGS)];
  const points = 1 + Math.floor(next() * 5);
  for (let i = 0; i < points; i++) lines.push(pick(next, REPLY_POINTS));
  const closing = pick(next, REPLY_CLOSINGS);
  if (closing) lines.push(closing);
  return lines.join('\n');
}

/** `count` messages, oldest first, ending a minute ago: the user and four members taking turns. */
export function conversation(
  count: number,
  seed: number,
  idPrefix: string,
): Record<string, unknown>[] {
  const next = random(seed);
  const end = Date.now() - 60_000;
  const messages: Record<string, unknown>[] = [];
  for (let i = 0; i < count; i++) {
    const timestamp = new Date(end - (count - 1 - i) * SPACING_MS).toISOString();
    const id = `${idPrefix}-${String(i).padStart(5, '0')}`;
    if (i % 4 === 0) {
      const content = pick(next, USER_LINES);
      const message: Record<string, unknown> = {
        id,
        senderId: 'user',
        senderName: '我',
        senderIcon: '👤',
        content,
        timestamp,
        mentions: { members: [], roles: [], all: content.includes('@全体') },
      };
      if (i > 8 && next() < 0.2) message.replyTo = messages[i - 3].id;
      messages.push(message);
      continue;
    }
    const member = pick(next, MEMBERS);
    const message: Record<string, unknown> = {
      id,
      senderId: member.id,
      senderName: member.name,
      senderIcon: member.roleIcon,
      content: replyText(next),
      timestamp,
    };
    if (next() < 0.15)
      message.reactions = [{ type: 'like', emoji: '👍', count: 1 + Math.floor(next() * 3) }];
    messages.push(message);
  }
  return messages;
}

/** Creates a group of `members` (all four by default) and writes `count` messages to it, oldest first. */
export async function seedGroup(
  token: string,
  name: string,
  count: number,
  chatMode: 'free' | 'turn-based' = 'free',
  members: BenchMember[] = MEMBERS,
): Promise<{ id: string; messageIds: string[] }> {
  const created = await api<{ id: number | string }>(token, 'POST', '/api/groups', {
    name,
    description: '基准测试用的协作群',
    chat_mode: chatMode,
    members,
  });
  const id = String(created.id);
  const messages = conversation(count, count * 7919 + 17, `msg${count}`);
  // Each write carries a window of newer messages than the last; the server keeps the older ones.
  for (let from = 0; from < messages.length; from += WRITE_WINDOW) {
    await api(token, 'PUT', `/api/groups/${id}`, {
      messages: messages.slice(from, from + WRITE_WINDOW),
    });
  }
  return { id, messageIds: messages.map((m) => String(m.id)) };
}
