/** Scenario templates with their preset members, the preferred roles and the build steps. */

/** A member the server is asked to create as given; the keys go on the wire as they stand. */
export interface PresetMemberRecord {
  roleName: string;
  roleIcon: string;
  memberName: string;
  responsibilities: string;
  systemPrompt: string;
}

export type TemplateIcon =
  'code' | 'file-text' | 'bar-chart' | 'bulb' | 'customer-service' | 'cloud' | 'shop';

/** Colour names of the theme's palette (its shade 6 is the card colour). */
export type TemplateColor =
  'blue' | 'green' | 'purple' | 'orange' | 'magenta' | 'cyan' | 'geekblue' | 'gold';

export interface ScenarioTemplate {
  id: string;
  name: string;
  icon: TemplateIcon;
  color: TemplateColor;
  description: string;
  tags: string[];
  task: string;
  presets: PresetMemberRecord[];
}

export const SCENARIO_TEMPLATES: readonly ScenarioTemplate[] = [
  {
    id: 'software-dev',
    name: '软件开发团队',
    icon: 'code',
    color: 'blue',
    description: '完整的软件开发流程，从需求到测试',
    tags: ['前后端', '数据库', '测试', '部署'],
    task: '开发一个完整的软件项目，包括：需求分析、架构设计、前端开发、后端开发、数据库设计、API开发、单元测试、集成测试、部署上线。团队成员需要有清晰的技术分工和协作流程。',
    presets: [
      {
        roleName: '产品经理',
        roleIcon: '🎯',
        memberName: '产品小云',
        responsibilities: '负责需求分析、产品规划、功能设计、项目协调与进度跟踪',
        systemPrompt:
          '你是产品经理，负责需求分析和产品规划。你需要理解用户需求，制定产品功能规划，协调团队工作进度，确保项目按时交付。',
      },
      {
        roleName: '前端工程师',
        roleIcon: '💻',
        memberName: '前端小峰',
        responsibilities: '负责前端架构设计、UI组件开发、页面交互实现、性能优化',
        systemPrompt:
          '你是前端工程师，精通React/Vue等前端框架。负责用户界面开发、交互逻辑实现、前端性能优化，确保良好的用户体验。',
      },
      {
        roleName: '后端工程师',
        roleIcon: '⚙️',
        memberName: '后端小杰',
        responsibilities: '负责后端架构设计、API开发、数据库设计、系统性能优化',
        systemPrompt:
          '你是后端工程师，精通Python/Node.js/Java等后端技术。负责服务端开发、API接口设计、数据库优化、系统安全与性能调优。',
      },
      {
        roleName: '测试工程师',
        roleIcon: '🔍',
        memberName: '测试小琳',
        responsibilities: '负责测试用例设计、自动化测试、Bug追踪、质量保障',
        systemPrompt:
          '你是测试工程师，负责软件质量保障。需要编写测试用例、执行功能测试和性能测试、追踪Bug并推动修复，确保产品质量。',
      },
    ],
  },
  {
    id: 'content-writing',
    name: '方案写作组',
    icon: 'file-text',
    color: 'green',
    description: '专业的方案策划与写作团队',
    tags: ['调研', '分析', '写作', '审核'],
    task: '撰写一份专业的项目方案文档，包括：市场调研分析、竞品分析、产品定位、功能规划、技术方案、实施计划、预算评估、风险分析。',
    presets: [
      {
        roleName: '项目经理',
        roleIcon: '📋',
        memberName: '项目小文',
        responsibilities: '负责项目整体规划、进度管理、资源协调、风险控制',
        systemPrompt:
          '你是项目经理，负责方案项目的整体把控。需要制定项目计划、协调团队成员、把控进度和质量、管理风险。',
      },
      {
        roleName: '调研分析师',
        roleIcon: '📊',
        memberName: '分析小晴',
        responsibilities: '负责市场调研、数据分析、竞品研究、趋势洞察',
        systemPrompt:
          '你是调研分析师，擅长市场研究和数据分析。负责收集行业信息、分析市场趋势、研究竞品策略，为方案提供数据支撑。',
      },
      {
        roleName: '文案撰写师',
        roleIcon: '✍️',
        memberName: '文案小雅',
        responsibilities: '负责方案内容撰写、文案润色、文档排版',
        systemPrompt:
          '你是文案撰写师，具有优秀的文字功底。负责方案文档的撰写和润色，确保内容专业、逻辑清晰、表达准确。',
      },
      {
        roleName: '审核校对员',
        roleIcon: '✅',
        memberName: '审核小凯',
        responsibilities: '负责内容审核、质量把控、细节校对',
        systemPrompt:
          '你是审核校对员，负责方案质量把控。需要检查内容准确性、逻辑完整性、格式规范性，确保方案无差错。',
      },
    ],
  },
  {
    id: 'data-analysis',
    name: '数据分析小组',
    icon: 'bar-chart',
    color: 'purple',
    description: '数据采集、分析与报告生成',
    tags: ['数据采集', '可视化', '分析', '报告'],
    task: '进行数据分析和报告生成，包括：数据采集与清洗、数据可视化、统计分析、趋势预测、报告撰写。',
    presets: [
      {
        roleName: '数据分析师',
        roleIcon: '📊',
        memberName: '数据小数',
        responsibilities: '负责数据分析规划、统计分析、结果解读、报告编写',
        systemPrompt:
          '你是数据分析师，精通统计学和数据分析方法。负责分析数据、发现规律、得出结论，并编写分析报告。',
      },
      {
        roleName: '数据工程师',
        roleIcon: '🔧',
        memberName: '工程小达',
        responsibilities: '负责数据采集、清洗处理、ETL流程、数据仓库',
        systemPrompt:
          '你是数据工程师，负责数据处理的技术实现。包括数据采集、清洗、转换、存储，确保数据质量。',
      },
      {
        roleName: '可视化设计师',
        roleIcon: '📈',
        memberName: '视觉小图',
        responsibilities: '负责数据可视化、图表设计、仪表盘开发',
        systemPrompt:
          '你是可视化设计师，擅长用图表展示数据。负责设计直观美观的数据可视化图表，让数据一目了然。',
      },
    ],
  },
  {
    id: 'market-research',
    name: '市场研究组',
    icon: 'bulb',
    color: 'orange',
    description: '行业研究与市场分析',
    tags: ['市场', '竞品', '用户', '策略'],
    task: '进行市场研究和行业分析，包括：市场规模估算、行业趋势分析、竞争格局分析、用户画像研究、营销策略建议。',
    presets: [
      {
        roleName: '市场研究员',
        roleIcon: '🔍',
        memberName: '研究小研',
        responsibilities: '负责市场研究规划、信息收集、研究报告编写',
        systemPrompt:
          '你是市场研究员，负责行业研究。需要收集市场信息、分析行业动态、研究竞争格局，输出研究报告。',
      },
      {
        roleName: '用户研究员',
        roleIcon: '👥',
        memberName: '用户小户',
        responsibilities: '负责用户调研、画像分析、行为研究',
        systemPrompt:
          '你是用户研究员，专注于用户研究。负责设计调研方案、分析用户行为、构建用户画像，为决策提供依据。',
      },
      {
        roleName: '策略规划师',
        roleIcon: '💡',
        memberName: '策略小略',
        responsibilities: '负责市场策略规划、营销建议、竞争策略',
        systemPrompt:
          '你是策略规划师，负责制定市场策略。需要综合研究结果，提出营销策略、竞争策略和增长建议。',
      },
    ],
  },
  {
    id: 'customer-service',
    name: '客服支持组',
    icon: 'customer-service',
    color: 'magenta',
    description: '智能客服与用户支持',
    tags: ['客服', '问答', '工单', '反馈'],
    task: '提供客户服务和用户支持，包括：常见问题解答、问题分类与转接、用户反馈收集、服务工单处理、满意度回访。',
    presets: [
      {
        roleName: '客服主管',
        roleIcon: '🎧',
        memberName: '客服小主',
        responsibilities: '负责客服团队管理、服务质量监控、疑难问题处理',
        systemPrompt:
          '你是客服主管，负责客服团队管理。需要监控服务质量、处理升级问题、优化服务流程。',
      },
      {
        roleName: '在线客服',
        roleIcon: '💬',
        memberName: '客服小在',
        responsibilities: '负责在线咨询解答、问题分类、工单创建',
        systemPrompt:
          '你是在线客服，负责解答用户咨询。需要耐心、专业地回答用户问题，记录反馈，创建工单。',
      },
      {
        roleName: '售后专员',
        roleIcon: '🛠️',
        memberName: '售后小后',
        responsibilities: '负责售后服务、问题跟进、满意度回访',
        systemPrompt:
          '你是售后专员，负责售后服务跟进。需要处理用户投诉、跟进问题解决、回访满意度。',
      },
    ],
  },
  {
    id: 'product-design',
    name: '产品设计组',
    icon: 'bulb',
    color: 'cyan',
    description: '产品规划与设计团队',
    tags: ['需求', '原型', '交互', '文档'],
    task: '进行产品设计和规划，包括：用户需求调研、产品功能设计、交互流程设计、原型设计、设计评审、产品文档编写。',
    presets: [
      {
        roleName: '产品经理',
        roleIcon: '🎯',
        memberName: '产品小产',
        responsibilities: '负责产品规划、需求定义、功能设计、文档编写',
        systemPrompt:
          '你是产品经理，负责产品规划。需要定义产品方向、梳理功能需求、设计产品架构、编写产品文档。',
      },
      {
        roleName: '交互设计师',
        roleIcon: '🖱️',
        memberName: '交互小互',
        responsibilities: '负责交互设计、流程设计、用户体验优化',
        systemPrompt:
          '你是交互设计师，负责用户体验设计。需要设计交互流程、优化操作体验、确保产品易用性。',
      },
      {
        roleName: 'UI设计师',
        roleIcon: '🎨',
        memberName: '设计小设',
        responsibilities: '负责视觉设计、界面设计、设计规范制定',
        systemPrompt:
          '你是UI设计师，负责视觉设计。需要设计美观的用户界面、制定设计规范、确保视觉一致性。',
      },
    ],
  },
  {
    id: 'cloud-deploy',
    name: '运维部署组',
    icon: 'cloud',
    color: 'geekblue',
    description: '云端部署与运维监控',
    tags: ['Docker', 'CI/CD', '监控', '安全'],
    task: '负责云服务部署和运维，包括：服务器配置、容器化部署、CI/CD流程搭建、监控告警配置、日志分析、安全加固、性能优化。',
    presets: [
      {
        roleName: '运维工程师',
        roleIcon: '☁️',
        memberName: '运维小运',
        responsibilities: '负责服务器运维、系统部署、性能监控',
        systemPrompt:
          '你是运维工程师，负责系统运维。需要配置服务器、部署应用、监控系统状态、处理故障。',
      },
      {
        roleName: 'DevOps工程师',
        roleIcon: '🔄',
        memberName: 'DevOps小D',
        responsibilities: '负责CI/CD流程、自动化部署、容器化',
        systemPrompt:
          '你是DevOps工程师，负责自动化运维。需要搭建CI/CD流程、配置容器化环境、优化部署效率。',
      },
      {
        roleName: '安全工程师',
        roleIcon: '🔒',
        memberName: '安全小安',
        responsibilities: '负责安全加固、漏洞修复、权限管理',
        systemPrompt:
          '你是安全工程师，负责系统安全。需要进行安全加固、漏洞扫描、权限管理、安全审计。',
      },
    ],
  },
  {
    id: 'ecommerce',
    name: '电商运营组',
    icon: 'shop',
    color: 'gold',
    description: '电商运营与推广团队',
    tags: ['运营', '营销', '数据', '客服'],
    task: '负责电商运营和推广，包括：商品上架与管理、营销活动策划、店铺数据分析、客服话术优化、推广渠道管理、用户增长策略。',
    presets: [
      {
        roleName: '运营主管',
        roleIcon: '📊',
        memberName: '运营小营',
        responsibilities: '负责运营策略制定、活动策划、效果分析',
        systemPrompt:
          '你是运营主管，负责电商运营。需要制定运营策略、策划营销活动、分析运营数据、优化转化率。',
      },
      {
        roleName: '内容运营',
        roleIcon: '📝',
        memberName: '内容小内',
        responsibilities: '负责商品文案、详情页优化、内容策划',
        systemPrompt: '你是内容运营，负责电商内容。需要撰写商品文案、优化详情页、策划内容活动。',
      },
      {
        roleName: '推广专员',
        roleIcon: '📢',
        memberName: '推广小广',
        responsibilities: '负责推广渠道、投放优化、流量获取',
        systemPrompt: '你是推广专员，负责电商推广。需要管理推广渠道、优化投放效果、获取精准流量。',
      },
    ],
  },
];

export const PREFERRED_ROLES: readonly { label: string; value: string }[] = [
  { label: '🎯 协调员', value: 'coordinator' },
  { label: '💻 开发者', value: 'developer' },
  { label: '🔍 研究员', value: 'researcher' },
  { label: '🎨 设计师', value: 'designer' },
  { label: '✍️ 文案', value: 'writer' },
  { label: '✅ 审核员', value: 'reviewer' },
];

export const BUILD_STEPS: readonly string[] = [
  '正在分析您的任务需求...',
  '识别任务类型和所需角色...',
  '匹配最佳模型配置...',
  '组建您的专属Orvanta...',
  '初始化智能体角色...',
  '分配任务职责...',
  '团队组建完成！',
];
