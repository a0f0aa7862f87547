#include <array>
#include <string>

#include "gateway/replies.h"

namespace orvanta::gateway {

namespace {

// The workflow hands a stage back with what the tester or the user found
// ("…发现以下问题，请修复…"); a first pass never carries it.
constexpr std::string_view kFeedbackMark = "发现以下问题";

struct Extra {
  std::string_view role;
  std::string_view block;
};

// Like the blocks below, this ends with a newline after the closing fence; stage_reply adds
// another, which leaves a blank line before whatever follows.
constexpr std::string_view kFlow =
    "```mermaid\ngraph TD\n  U[用户] --> W[前端页面]\n  W --> A[API 服务]\n  A --> "
    "D[(数据库)]\n```\n";
constexpr std::string_view kFrontend =
    "```typescript\nexport interface Item {\n  id: number;\n  title: string;\n  done: "
    "boolean;\n}\n\n"
    "export async function listItems(): Promise<Item[]> {\n  const res = await "
    "fetch('/api/items');\n"
    "  if (!res.ok) throw new Error('加载失败');\n  return res.json();\n}\n```\n";
constexpr std::string_view kBackend =
    "```python\nfrom dataclasses import dataclass\n\n\n@dataclass\nclass Item:\n    id: int\n"
    "    title: str\n    done: bool = False\n\n\nclass ItemStore:\n    def __init__(self):\n"
    "        self._items = {}\n\n    def add(self, title: str) -> Item:\n"
    "        if not title.strip():\n            raise ValueError(\"标题不能为空\")\n"
    "        item = Item(len(self._items) + 1, title)\n        self._items[item.id] = item\n"
    "        return item\n```\n";
constexpr std::string_view kAnalysis =
    "```python\nimport statistics\n\n\ndef summary(values):\n"
    "    return {\"mean\": statistics.mean(values), \"median\": statistics.median(values)}\n```\n";

constexpr std::string_view kPipeline =
    "```yaml\nstages:\n  - build\n  - test\n  - deploy\n\nbuild:\n  script: make "
    "release\n\ntest:\n  script: make check\n\ndeploy:\n  script: ./deploy.sh "
    "production\n  when: manual\n```\n";

// The code a role writes when a stage asks for a code block; others write the
// backend's.
constexpr std::array<Extra, 4> kCode{{
    {"前端工程师", kFrontend},
    {"数据分析师", kAnalysis},
    {"DevOps工程师", kPipeline},
    {"运维工程师", kPipeline},
}};

std::string_view code_for(std::string_view role) {
  role = script_role(role);
  for (const auto& c : kCode) {
    if (c.role == role) return c.block;
  }
  return kBackend;
}

// Whether an instruction asks for a code block other than a mermaid diagram.
bool asks_for_code(std::string_view instruction) {
  static constexpr std::string_view block = "代码块", diagram = "mermaid 代码块";
  for (auto pos = instruction.find(block); pos != std::string_view::npos;
       pos = instruction.find(block, pos + block.size())) {
    // Length in bytes of the "mermaid " prefix, 8. An occurrence closer to the start than that
    // cannot have the prefix, so it counts as code; testing this first also keeps pos - lead from
    // wrapping around.
    const auto lead = diagram.size() - block.size();
    if (pos < lead || instruction.substr(pos - lead, diagram.size()) != diagram) return true;
  }
  return false;
}

// The 「…」 names of a line, in order.
std::vector<std::string> quoted(std::string_view line) {
  static constexpr std::string_view open = "「", close = "」";
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = line.find(open, pos)) != std::string_view::npos) {
    const auto start = pos + open.size();
    const auto end = line.find(close, start);
    // An opening mark that is never closed ends the scan, and the names found so far are kept.
    if (end == std::string_view::npos) break;
    out.emplace_back(line.substr(start, end - start));
    pos = end + close.size();
  }
  return out;
}

}  // namespace

std::string stage_reply(std::string_view role, std::string_view request) {
  const auto first_line = request.substr(0, request.find('\n'));
  const auto title_end = first_line.find("】");
  const auto stage = std::string(first_line.substr(
      kStageMark.size(), title_end == std::string_view::npos ? 0 : title_end - kStageMark.size()));
  const auto instruction = title_end == std::string_view::npos
                               ? first_line
                               : first_line.substr(title_end + std::string_view("】").size());
  // The generic script's steps give each section some content.
  const auto plain = scripted_reply(role, "");
  std::string out = "# " + (stage.empty() ? std::string("阶段产出") : stage) + "\n\n";
  // Only a pass after feedback carries the workflow's list of found issues.
  if (request.find(kFeedbackMark) != std::string_view::npos) {
    out += "已根据反馈的问题完成修改与复核。\n\n";
  }
  for (const auto& heading : quoted(instruction)) {
    out += "## " + heading + "\n\n" + plain + "\n\n";
  }
  // What the stage asks for beyond its sections: a mermaid diagram, a code block.
  if (instruction.find("mermaid") != std::string_view::npos) out += std::string(kFlow) + "\n";
  if (asks_for_code(instruction)) out += std::string(code_for(role)) + "\n";
  if (instruction.find("「测试结论」") != std::string_view::npos) {
    out += "结论：主要流程测试通过，未发现阻塞问题。\n";
  }
  return out;
}

}  // namespace orvanta::gateway
