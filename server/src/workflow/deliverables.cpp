/*
 * Splits a stage's Markdown output into a document plus separate code and diagram items, then
 * checks, measures and names such items. extract runs the line-based fence scanner and keeps
 * blocks whose language is in the table or is mermaid; extension_of later consults the same table,
 * so a language added there is both extracted and given its file ending. validate works on one
 * item at a time and learns of its siblings only through the list of kinds passed in.
 */
#include "workflow/deliverables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "agents/prompt.h"
#include "text/utf8.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

// Languages whose code blocks are deliverables, with their file endings.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kLanguages{{
    {"python", "py"},   {"py", "py"},         {"javascript", "js"},
    {"js", "js"},       {"typescript", "ts"}, {"ts", "ts"},
    {"tsx", "tsx"},     {"jsx", "jsx"},       {"java", "java"},
    {"go", "go"},       {"cpp", "cpp"},       {"c++", "cpp"},
    {"c", "c"},         {"rust", "rs"},       {"html", "html"},
    {"css", "css"},     {"sql", "sql"},       {"bash", "sh"},
    {"sh", "sh"},       {"shell", "sh"},      {"json", "json"},
    {"yaml", "yaml"},   {"yml", "yaml"},      {"kotlin", "kt"},
    {"swift", "swift"}, {"php", "php"},       {"ruby", "rb"},
    {"csharp", "cs"},   {"vue", "vue"},       {"dockerfile", "dockerfile"},
}};

using text::trim;

// The result points into the static table, which is why the loop binds by reference: a pointer
// into a copied pair would dangle. Names are compared exactly, so callers pass lower-case ones.
const std::string_view* known_extension(std::string_view language) {
  for (const auto& [name, ext] : kLanguages) {
    if (name == language) return &ext;
  }
  return nullptr;
}

struct Block {
  std::string language;
  std::string body;
};

// Fenced blocks (``` at the start of a line) in order; an unclosed fence runs
// to the end of the text.
std::vector<Block> fenced_blocks(std::string_view text) {
  std::vector<Block> out;
  std::size_t pos = 0;
  std::optional<Block> open;
  // The `<=` lets empty text and the empty piece after a final newline pass through once; the
  // break at the end of the text stops the loop.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(pos, end - pos);
    const auto stripped = trim(line);
    // The line is trimmed first, so indented fences count too. While a block is open, any line
    // starting with ``` closes it, even one that names a language.
    if (stripped.rfind("```", 0) == 0) {
      if (open) {
        out.push_back(std::move(*open));
        open.reset();
      } else {
        // The whole rest of the fence line becomes the language, so "```Python" gives "python".
        open = Block{text::ascii_lower(trim(std::string_view(stripped).substr(3))), {}};
      }
    } else if (open) {
      open->body.append(line);
      open->body.push_back('\n');
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

bool has_heading(std::string_view text, std::string_view heading) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto line = trim(text.substr(pos, end - pos));
    // Any heading level matches, and the wanted title may be just part of the line: "## 1. 测试计划"
    // satisfies "测试计划".
    if (!line.empty() && line[0] == '#' && line.find(heading) != std::string::npos) return true;
    pos = end + 1;
  }
  return false;
}

std::string kind_label(std::string_view kind) {
  if (kind == "code") return "代码";
  if (kind == "diagram") return "图表";
  return std::string(kind);
}

}  // namespace

std::vector<Deliverable> extract(const Stage& stage, std::string_view output,
                                 const std::string& produced_by) {
  std::vector<Deliverable> out;
  // The document keeps the full output, so extracted code and diagrams appear in it as well as in
  // their own items.
  out.push_back({stage.document_type, "markdown", stage.document_title, trim(output), produced_by});
  // The two counters run separately: code, diagram, code are titled 代码 1, 图表 1 and 代码 2.
  std::size_t code_n = 0, diagram_n = 0;
  for (auto& block : fenced_blocks(output)) {
    if (block.language == "mermaid") {
      out.push_back({"diagram", "mermaid", "图表 " + std::to_string(++diagram_n), trim(block.body),
                     produced_by});
    } else if (known_extension(block.language)) {
      out.push_back({"code", block.language,
                     "代码 " + std::to_string(++code_n) + "（" + block.language + "）",
                     trim(block.body), produced_by});
    }
  }
  return out;
}

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    char32_t cp = c;
    // Each branch checks that the bytes it combines exist, so a sequence cut off at the end of the
    // text is not read past.
    if (c >= 0xF0 && i + 3 < text.size()) {
      n = 4;
      cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
           (text[i + 3] & 0x3Fu);
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      // For 你 (E4 BD A0) this yields 0x4000 | 0xF40 | 0x20 = 0x4F60, inside the first CJK range
      // below.
      n = 3;
      cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      n = 2;
      cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
    }
    i += n;
    const bool cjk = (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                     (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0xF900 && cp <= 0xFAFF);
    if (cjk) {
      ++words;
      // Closing the run here makes "ab你cd" three words: ab, 你 and cd.
      in_word = false;
    } else if (cp < 0x80 && std::isalnum(static_cast<int>(cp))) {
      if (!in_word) ++words;
      in_word = true;
    } else {
      // Anything else ends a run, so "don't" counts as two words, and accented letters split a
      // word as well.
      in_word = false;
    }
  }
  return words;
}

json::object validate(const Stage& stage, const Deliverable& d,
                      const std::vector<std::string>& stage_kinds) {
  json::array warnings, errors;
  const bool document = d.type != "code" && d.type != "diagram";
  if (trim(d.content).empty()) errors.emplace_back(document ? "文档内容为空" : "内容为空");
  // An empty document reports only its error, without a list of warnings for every heading it
  // naturally lacks.
  if (document && errors.empty()) {
    for (const auto& h : stage.required_headings) {
      if (!has_heading(d.content, h)) warnings.emplace_back("缺少章节「" + h + "」");
    }
    for (const auto& kind : stage.expects) {
      if (std::find(stage_kinds.begin(), stage_kinds.end(), kind) == stage_kinds.end()) {
        warnings.emplace_back("缺少预期产出：" + kind_label(kind));
      }
    }
  }
  // Warnings do not affect the verdict; a document with missing headings still passes.
  const bool passed = errors.empty();
  return json::object{
      {"passed", passed}, {"warnings", std::move(warnings)}, {"errors", std::move(errors)}};
}

std::string extension_of(std::string_view format) {
  if (format == "markdown") return "md";
  if (format == "mermaid") return "mmd";
  if (const auto* ext = known_extension(format)) return std::string(*ext);
  return "txt";
}

std::string preview(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0, chars = 0;
  while (pos < text.size() && chars < max_chars) {
    const auto c = static_cast<unsigned char>(text[pos]);
    pos += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    ++chars;
  }
  // "..." is added only if something was left out: for 你好吗, a limit of 2 stops at byte 6 of 9 and
  // gives "你好...", while a limit of 3 reaches the end and returns the text unchanged.
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

}  // namespace orvanta::workflow
