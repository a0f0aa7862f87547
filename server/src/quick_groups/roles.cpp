/*
 * Chooses a team from a fixed catalogue by counting keywords in the task, and looks up roles and
 * preferences by key, name or value. Scored roles are taken strongest first, fillers top up a
 * small team, then the coordinator and preferred roles are added and any surplus is trimmed. That
 * last step, complete_team, also serves teams proposed by a model, so both follow the same rules
 * for required roles. The tables refer to each other by key, and the keys of fillers and
 * preferences must exist in the catalogue because their lookup is assumed to succeed.
 */
#include "quick_groups/roles.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

namespace orvanta::quick_groups {
namespace {

using Words = std::array<std::string_view, 9>;

// Keywords are matched without regard to ASCII case.
constexpr Words kProduct{"需求", "产品", "功能", "用户故事", "原型", "规划"};
constexpr Words kArchitect{"架构", "技术选型", "微服务", "高并发", "分布式", "系统设计"};
// All nine slots are in use here, so a tenth word needs a larger Words.
constexpr Words kFrontend{"前端", "页面", "界面", "网页", "小程序", "h5", "react", "vue", "移动端"};
constexpr Words kBackend{"后端", "后台", "服务端", "接口", "api", "数据库", "登录"};
// These general words have an effect only while neither frontend nor backend scores; see
// rule_roles.
constexpr Words kFullstack{"开发", "软件", "系统", "网站", "应用", "app", "程序", "编码", "代码"};
constexpr Words kTester{"测试", "质量", "bug", "缺陷", "验收"};
constexpr Words kDevops{"部署", "运维", "上线", "服务器", "docker", "容器", "ci/cd", "监控", "云"};
constexpr Words kSecurity{"安全", "权限", "漏洞", "加密", "攻击", "隐私"};
constexpr Words kDesigner{"ui",   "视觉", "界面设计", "交互设计", "原型设计",
                          "配色", "海报", "设计稿",   "美观"};
constexpr Words kAnalyst{"数据", "统计", "报表", "可视化", "指标", "趋势", "预测"};
constexpr Words kResearcher{"市场", "调研", "竞品", "行业", "研究", "用户画像"};
constexpr Words kWriter{"文案", "撰写", "写作", "文档", "方案", "文章", "内容", "报告"};
constexpr Words kReviewer{"审核", "校对", "评审", "审查", "合规", "把关"};
constexpr Words kSupport{"客服", "售后", "工单", "咨询", "投诉", "满意度", "问答"};
constexpr Words kOperations{"运营", "营销", "推广", "电商", "活动策划", "增长", "投放", "店铺"};

// Drops the empty slots that pad a shorter list: kProduct fills six of nine, so n becomes 6. An
// empty keyword would be found at every position by occurrences and give its role a score on any
// task. The span points into w, which must outlive it, as the arrays above do.
constexpr std::span<const std::string_view> words(const Words& w) {
  std::size_t n = 0;
  while (n < w.size() && !w[n].empty()) ++n;
  return {w.data(), n};
}

// The order has meaning: rule_roles skips index 0, lets the earlier entry win a tie and returns
// the team in this order. The coordinator must therefore stay first, and it needs no keywords.
const std::array<CatalogueRole, 16> kCatalogue{{
    {"coordinator", "项目经理", "📋", "统筹小项", "负责整体规划、任务分配、进度跟踪与成员协调", {}},
    {"product", "产品经理", "🎯", "产品小品", "负责需求分析、产品规划、功能设计与验收标准",
     words(kProduct)},
    {"architect", "架构师", "🏗️", "架构小构", "负责系统架构设计、技术选型、模块划分与接口约定",
     words(kArchitect)},
    {"frontend", "前端工程师", "💻", "前端小前", "负责界面开发、交互实现与前端性能优化",
     words(kFrontend)},
    {"backend", "后端工程师", "⚙️", "后端小后", "负责服务端开发、API设计、数据库设计与性能优化",
     words(kBackend)},
    {"fullstack", "全栈工程师", "🧩", "全栈小全", "负责前后端开发、功能实现与联调",
     words(kFullstack)},
    {"tester", "测试工程师", "🧪", "测试小测", "负责测试用例设计、功能与性能测试、缺陷跟踪",
     words(kTester)},
    {"devops", "运维工程师", "🚀", "运维小维", "负责部署上线、环境配置、监控告警与持续集成",
     words(kDevops)},
    {"security", "安全专家", "🔒", "安全小安", "负责安全评估、权限设计、漏洞防护与安全加固",
     words(kSecurity)},
    {"designer", "UI设计师", "🎨", "设计小美", "负责视觉设计、界面规范与交互原型", words(kDesigner)},
    {"analyst", "数据分析师", "📊", "数据小析", "负责数据采集、统计分析、可视化与结论解读",
     words(kAnalyst)},
    {"researcher", "市场研究员", "🔍", "研究小研", "负责市场调研、竞品分析、行业研究与用户洞察",
     words(kResearcher)},
    {"writer", "文案撰写师", "✍️", "文案小文", "负责方案撰写、文案创作、文档编写与润色",
     words(kWriter)},
    {"reviewer", "审核校对员", "✅", "审核小审", "负责内容审核、质量把关、校对与合规检查",
     words(kReviewer)},
    {"support", "客服专员", "🎧", "客服小服", "负责用户咨询解答、问题分类、工单处理与回访",
     words(kSupport)},
    {"operations", "运营专员", "📈", "运营小营", "负责运营策略、活动策划、推广投放与用户增长",
     words(kOperations)},
}};

// A preferred role, the catalogue roles that already satisfy it, and the one
// added when none is in the team.
struct Preference {
  std::string_view value;
  std::string_view label;
  // Unused slots are empty and are passed over by required_keys. Order counts, since the search
  // for the role to keep goes from left to right.
  std::array<std::string_view, 3> satisfied_by;
  std::string_view adds;
};

constexpr std::array<Preference, 6> kPreferences{{
    {"coordinator", "协调员", {"coordinator"}, "coordinator"},
    {"developer", "开发者", {"fullstack", "frontend", "backend"}, "fullstack"},
    {"researcher", "研究员", {"researcher", "analyst"}, "researcher"},
    {"designer", "设计师", {"designer"}, "designer"},
    {"writer", "文案", {"writer"}, "writer"},
    {"reviewer", "审核员", {"reviewer"}, "reviewer"},
}};

// Roles that fill a team the keywords left smaller than three.
constexpr std::array<std::string_view, 3> kFillers{"researcher", "writer", "reviewer"};
// The generic developer stands back when a specialised one is called for.
constexpr std::array<std::string_view, 2> kSpecialisedDevelopers{"frontend", "backend"};

// Both sizes include the coordinator. The upper one gives way when more roles than that are
// required.
constexpr std::size_t kMinRoles = 3;
constexpr std::size_t kMaxRoles = 5;

// Role-name words for names outside the catalogue, most specific first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kNameWords{{
    {"项目经理", "coordinator"}, {"主管", "coordinator"}, {"协调", "coordinator"},
    {"产品", "product"},         {"架构", "architect"},   {"前端", "frontend"},
    {"后端", "backend"},         {"全栈", "fullstack"},   {"测试", "tester"},
    {"运维", "devops"},          {"DevOps", "devops"},    {"安全", "security"},
    {"设计", "designer"},        {"分析", "analyst"},     {"研究", "researcher"},
    {"文案", "writer"},          {"撰写", "writer"},      {"审核", "reviewer"},
    {"客服", "support"},         {"售后", "support"},     {"运营", "operations"},
    {"开发", "fullstack"},
}};

using text::ascii_lower;

// The search resumes one byte after each hit and ignores word borders, so 小程序 in a task counts for
// frontend and the 程序 inside it for fullstack as well.
std::size_t occurrences(const std::string& text, std::string_view word) {
  std::size_t n = 0;
  for (auto pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) ++n;
  return n;
}

bool has_key(const std::vector<TeamRole>& team, std::string_view key) {
  return std::any_of(team.begin(), team.end(), [&](const TeamRole& r) { return r.key == key; });
}

const Preference* preference(std::string_view value) {
  for (const auto& p : kPreferences) {
    if (p.value == value) return &p;
  }
  return nullptr;
}

// The catalogue keys the preferences require, in the catalogue's order.
std::vector<std::string_view> required_keys(const std::vector<TeamRole>& team,
                                            const std::vector<std::string>& preferred) {
  // A coordinator is required whatever the preferences say; the other keys follow in the order the
  // preferences were given. All keys are views of static text, so they stay valid while
  // complete_team changes the team.
  std::vector<std::string_view> keys{"coordinator"};
  for (const auto& value : preferred) {
    const auto* p = preference(value);
    if (!p) continue;
    // For "developer", a team that has backend is satisfied and fullstack is not added. Backend
    // becomes a required key instead, which shields it from the trimming in complete_team.
    const bool satisfied =
        std::any_of(p->satisfied_by.begin(), p->satisfied_by.end(),
                    [&](std::string_view k) { return !k.empty() && has_key(team, k); });
    const auto key = satisfied ? std::string_view() : p->adds;
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
    }
    // A satisfied preference keeps the role that satisfies it.
    for (const auto k : p->satisfied_by) {
      // One satisfying role is enough: with frontend and backend both in the team, "developer"
      // makes frontend required, and backend may still be trimmed.
      if (satisfied && !k.empty() && has_key(team, k) &&
          std::find(keys.begin(), keys.end(), k) == keys.end()) {
        keys.push_back(k);
        break;
      }
    }
  }
  return keys;
}

std::size_t catalogue_index(std::string_view key) {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].key == key) return i;
  }
  // An unknown key gets the index past the end, which catalogue_role turns into null and the final
  // sort in rule_roles would place last.
  return kCatalogue.size();
}

}  // namespace

std::span<const CatalogueRole> catalogue() { return kCatalogue; }

const CatalogueRole* catalogue_role(std::string_view key) {
  const auto i = catalogue_index(key);
  return i < kCatalogue.size() ? &kCatalogue[i] : nullptr;
}

const CatalogueRole* catalogue_role_by_name(std::string_view name) {
  for (const auto& role : kCatalogue) {
    if (role.name == name) return &role;
  }
  return nullptr;
}

bool known_preference(std::string_view value) { return preference(value) != nullptr; }

// For an unknown value the result is a view of the argument itself, so it lives only as long as
// the caller's string.
std::string_view preference_label(std::string_view value) {
  const auto* p = preference(value);
  return p ? p->label : value;
}

std::string preference_values() {
  std::string out;
  for (const auto& p : kPreferences) {
    if (!out.empty()) out += "、";
    out += p.value;
  }
  return out;
}

// The task is written into the system prompt, so the result belongs to that task and must be made
// anew for another.
TeamRole from_catalogue(const CatalogueRole& role, std::string_view task) {
  TeamRole r;
  r.key = role.key;
  r.name = role.name;
  r.icon = role.icon;
  r.member_name = role.member_name;
  r.duties = role.duties;
  r.system_prompt = "你是团队中的" + r.name + "「" + r.member_name + "」，" + r.duties +
                    "。\n团队当前的任务：" + std::string(task) + "\n请从" + r.name +
                    "的角度给出专业、具体的意见，并与团队其他成员分工协作。";
  return r;
}

// An exact catalogue name wins; otherwise the first matching row of kNameWords decides, not the
// first word in the name. "前端开发" contains both 前端 and 开发 and gives frontend, whose row comes
// earlier. The key is empty when nothing matches.
std::string role_key_for(std::string_view role_name) {
  if (const auto* role = catalogue_role_by_name(role_name)) return std::string(role->key);
  for (const auto& [word, key] : kNameWords) {
    if (role_name.find(word) != std::string_view::npos) return std::string(key);
  }
  return {};
}

// For "开发网站，包括前端页面和后端接口", frontend, backend and fullstack each score 2. Fullstack stands back, the
// two others already leave no room for fillers, and the coordinator brings the team to three.
std::vector<TeamRole> rule_roles(std::string_view task, const std::vector<std::string>& preferred) {
  const auto text = ascii_lower(task);
  struct Score {
    std::size_t index;
    std::size_t hits;
  };
  std::vector<Score> scores;
  // Starts after the coordinator, which complete_team adds in any case.
  for (std::size_t i = 1; i < kCatalogue.size(); ++i) {
    std::size_t hits = 0;
    for (const auto word : kCatalogue[i].keywords) hits += occurrences(text, ascii_lower(word));
    if (hits > 0) scores.push_back({i, hits});
  }
  const bool specialised = std::any_of(scores.begin(), scores.end(), [](const Score& s) {
    return std::find(kSpecialisedDevelopers.begin(), kSpecialisedDevelopers.end(),
                     kCatalogue[s.index].key) != kSpecialisedDevelopers.end();
  });
  if (specialised) {
    // Goes whatever its score, even when that is the highest.
    std::erase_if(scores, [](const Score& s) { return kCatalogue[s.index].key == "fullstack"; });
  }
  // A stable sort leaves equal scores in catalogue order.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const Score& a, const Score& b) { return a.hits > b.hits; });

  std::vector<TeamRole> team;
  for (const auto& s : scores) {
    // One seat is held for the coordinator, so at most four scored roles get in.
    if (team.size() + 1 >= kMaxRoles) break;
    team.push_back(from_catalogue(kCatalogue[s.index], task));
  }
  for (const auto key : kFillers) {
    // When no keyword is found, researcher and writer are taken, and the coordinator makes three.
    if (team.size() + 1 >= kMinRoles) break;
    if (!has_key(team, key)) team.push_back(from_catalogue(*catalogue_role(key), task));
  }
  complete_team(team, preferred, task);
  // Catalogue order: the coordinating role first, then by kind.
  std::stable_sort(team.begin(), team.end(), [](const TeamRole& a, const TeamRole& b) {
    return catalogue_index(a.key) < catalogue_index(b.key);
  });
  return team;
}

void complete_team(std::vector<TeamRole>& team, const std::vector<std::string>& preferred,
                   std::string_view task) {
  // Worked out before anything is added and used again by the trim, so both steps agree on which
  // roles are protected.
  const auto required = required_keys(team, preferred);
  for (const auto key : required) {
    if (has_key(team, key)) continue;
    const auto role = from_catalogue(*catalogue_role(key), task);
    if (key == "coordinator") {
      team.insert(team.begin(), role);
    } else {
      team.push_back(role);
    }
  }
  // Required roles outrank the usual limit: all six preferences together can require six roles,
  // and the cap is then 6.
  const auto cap = std::max(kMaxRoles, required.size());
  // Works from the end, so in a team ordered by score the weakest role that is not required goes
  // first. With four scored roles, a coordinator and an added writer, the writer is passed over
  // and the fourth scored role is dropped, unless it is required too. Counting down keeps the
  // lower indexes valid after an erase.
  for (auto i = team.size(); team.size() > cap && i-- > 0;) {
    if (std::find(required.begin(), required.end(), team[i].key) == required.end()) {
      team.erase(team.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace orvanta::quick_groups
