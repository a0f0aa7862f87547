// Deliverables taken from a stage's output: the document itself, each fenced
// code block of a known language, and Mermaid diagrams.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/templates.h"

namespace orvanta::workflow {

struct Deliverable {
  std::string type;    // "document", "spec", "report", "code", "diagram"
  std::string format;  // "markdown", the code's language, "mermaid"
  std::string title;
  std::string content;
  std::string produced_by;
};

// The deliverables of one member's output for a stage, document first.
std::vector<Deliverable> extract(const Stage& stage, std::string_view output,
                                 const std::string& produced_by);

// Words as a reader counts them: every CJK character is one word, and so is
// every run of ASCII letters and digits.
std::size_t word_count(std::string_view text);

// {passed, warnings, errors} of a deliverable. A document fails when it is
// empty and warns for each required heading of the stage it lacks; the
// stage's expected kinds missing from `stage_kinds` (the kinds the stage
// produced) warn on the document too.
boost::json::object validate(const Stage& stage, const Deliverable& d,
                             const std::vector<std::string>& stage_kinds);

// The file ending for a deliverable's format ("md" for markdown, "py" for python, ...).
std::string extension_of(std::string_view format);

// The first `max_chars` characters of a text, with "..." when cut.
std::string preview(std::string_view text, std::size_t max_chars);

}  // namespace orvanta::workflow
