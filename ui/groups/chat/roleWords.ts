// The role names a chat mention can address: "@前端开发 …" reaches the members of that role.

/**
 * One list for every role a member can get: the general role words, the roles of the groups
 * screen, those of the quick builder's templates and those the team builder adds by itself.
 * The parser and the mention picker both read it.
 */
export const ROLE_WORDS: readonly string[] = [
  '架构师',
  '前端工程师',
  '后端工程师',
  '测试工程师',
  '产品经理',
  'UI设计师',
  '数据分析师',
  '运维工程师',
  '安全专家',
  '全栈工程师',
  '助手',
  '专家',
  // The groups screen's roles.
  '前端开发',
  '后端开发',
  '自定义',
  // The quick builder's templates and the team builder.
  '项目经理',
  '调研分析师',
  '文案撰写师',
  '审核校对员',
  '数据工程师',
  '可视化设计师',
  '市场研究员',
  '用户研究员',
  '策略规划师',
  '客服主管',
  '在线客服',
  '售后专员',
  '交互设计师',
  'DevOps工程师',
  '安全工程师',
  '运营主管',
  '内容运营',
  '推广专员',
  '客服专员',
  '运营专员',
];

const WORDS = new Set(ROLE_WORDS);

export const isRoleWord = (name: string): boolean => WORDS.has(name);
