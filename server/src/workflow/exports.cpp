/*
 * Turns a group's stored deliverables into JSON for the board, a Markdown document or a ZIP
 * archive built in memory. The JSON, the Markdown and the ZIP's index walk the template's stages
 * in order and pick each stage's items from the full list, so the template decides grouping and
 * order. The archive instead takes its files straight from the list and adds the index as
 * README.md. Nothing here changes stored data.
 */
#include "workflow/exports.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "workflow/deliverables.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

constexpr std::size_t kPreviewChars = 120;

// Types of all deliverables in one stage, repeats included, so that validate() can judge an item
// together with its siblings.
std::vector<std::string> kinds_of(std::string_view stage_id,
                                  const std::vector<StoredDeliverable>& all) {
  std::vector<std::string> out;
  for (const auto& d : all) {
    if (d.stage_id == stage_id) out.push_back(d.d.type);
  }
  return out;
}

bool is_document(const Deliverable& d) { return d.type != "code" && d.type != "diagram"; }

// Documents go in as they are, so their own Markdown takes effect. Code and diagrams are fenced
// with their format as the language tag, e.g. "```python" for format "python".
std::string fenced(const Deliverable& d) {
  if (is_document(d)) return d.content + "\n";
  return "```" + d.format + "\n" + d.content + "\n```\n";
}

std::string index_table(const Template& tpl, const std::vector<StoredDeliverable>& all) {
  std::string out = "| 阶段 | 编号 | 标题 | 类型 | 文件 |\n|---|---|---|---|---|\n";
  for (const auto& s : tpl.stages) {
    for (const auto& d : all) {
      // An item whose stage is not in the template matches no pass of the outer loop and gets no
      // row.
      if (d.stage_id != s.id) continue;
      out += "| " + s.name + " | " + d.code + " | " + d.d.title + " | " + d.d.type + " | " +
             zip_entry_name(d) + " |\n";
    }
  }
  return out;
}

}  // namespace

// `all` must be the group's full list, not just this item, because validation looks at the other
// types in the stage. If the template lacks the stage, "validation" is left out.
json::object deliverable_json(const Template& tpl, const StoredDeliverable& item,
                              const std::vector<StoredDeliverable>& all) {
  json::object o{{"id", item.id},
                 {"stage_id", item.stage_id},
                 {"type", item.d.type},
                 {"format", item.d.format},
                 {"title", item.d.title},
                 {"code", item.code},
                 {"word_count", word_count(item.d.content)},
                 {"content_preview", preview(item.d.content, kPreviewChars)},
                 {"content", item.d.content},
                 {"produced_by", item.d.produced_by}};
  if (const auto* stage = tpl.stage(item.stage_id)) {
    o["validation"] = validate(*stage, item.d, kinds_of(item.stage_id, all));
  }
  return o;
}

json::object deliverables_json(const Template& tpl, const std::vector<StoredDeliverable>& all) {
  json::array stages;
  for (const auto& s : tpl.stages) {
    json::array items;
    for (const auto& d : all) {
      if (d.stage_id == s.id) items.push_back(deliverable_json(tpl, d, all));
    }
    if (items.empty()) continue;
    stages.push_back(json::object{
        {"stage_id", s.id}, {"stage_name", s.name}, {"deliverables", std::move(items)}});
  }
  return json::object{{"deliverables", std::move(stages)}};
}

// index_table() uses this name too, which keeps the README's file column equal to the archive's
// entries.
std::string zip_entry_name(const StoredDeliverable& item) {
  return item.stage_id + "_" + item.code + "." + extension_of(item.d.format);
}

std::string markdown_export(const std::string& group_name, const Template& tpl,
                            const std::vector<StoredDeliverable>& all,
                            const std::string& exported_at) {
  std::string toc, body;
  int n = 0;
  for (const auto& s : tpl.stages) {
    std::string items, section;
    for (const auto& d : all) {
      if (d.stage_id != s.id) continue;
      items += "   - " + d.code + " " + d.d.title + "\n";
      section += "### " + d.code + " " + d.d.title + "\n\n> 产出者：" + d.d.produced_by +
                 "　字数：" + std::to_string(word_count(d.d.content)) + "\n\n" + fenced(d.d) + "\n";
    }
    if (section.empty()) continue;
    // The number counts only stages that have deliverables: if the first stage is empty and the
    // next two are not, they become 1 and 2. The link target repeats the stage name used as the
    // heading below.
    toc += std::to_string(++n) + ". [" + s.name + "](#" + s.name + ")\n" + items;
    body += "## " + s.name + "\n\n" + section;
  }
  std::string out = "# " + group_name + " · 项目产出物\n\n工作流模板：" + tpl.name +
                    "\n\n导出时间：" + exported_at + "\n\n## 目录\n\n";
  out += toc.empty() ? "（暂无产出物）\n" : toc;
  out += "\n" + body;
  return out;
}

std::string zip_export(const std::string& group_name, const Template& tpl,
                       const std::vector<StoredDeliverable>& all) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!src) throw std::runtime_error("zip buffer");
  // Holds our reference to the buffer, so each exception below releases it. If opening fails, the
  // archive has not taken the source and this is its only owner.
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> source(src, zip_source_free);
  zip_t* archive = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip open");
  zip_source_keep(src);  // the archive's close must leave the buffer to us

  // Entry texts stay alive until zip_close has written them.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& d : all) files.emplace_back(zip_entry_name(d), d.d.content + "\n");
  files.emplace_back("README.md", "# " + group_name + " · 项目产出物\n\n工作流模板：" + tpl.name +
                                      "\n\n" + index_table(tpl, all));
  // libzip reads these texts only at zip_close and does not copy them (the last argument 0 leaves
  // freeing to us). `files` must not grow from here on, since reallocation can move short strings.
  for (const auto& [name, content] : files) {
    zip_source_t* entry = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!entry ||
        zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // libzip takes over an entry only when adding succeeds, so a failed one is freed here.
      // zip_discard then drops the archive without writing it.
      if (entry) zip_source_free(entry);
      zip_discard(archive);
      throw std::runtime_error("zip add");
    }
  }
  if (zip_close(archive) < 0) {
    // A failed zip_close leaves the archive allocated, so it still has to be discarded; after a
    // successful one `archive` must not be used again.
    zip_discard(archive);
    throw std::runtime_error("zip close");
  }
  zip_stat_t st;
  if (zip_source_stat(src, &st) < 0 || zip_source_open(src) < 0)
    throw std::runtime_error("zip read");
  // The size is known only after closing, when the buffer holds the finished archive. A read of
  // any other length counts as failure.
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const auto got = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (got < 0 || static_cast<std::size_t>(got) != out.size()) throw std::runtime_error("zip read");
  return out;
}

}  // namespace orvanta::workflow
