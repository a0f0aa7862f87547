// The deliverables of a group as the board reads them, and their two
// exports: one Markdown document, and a ZIP archive (written with libzip)
// holding one file per deliverable plus a README.md index.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "workflow/store.h"
#include "workflow/templates.h"

namespace orvanta::workflow {

// One DeliverableRecord, with its validation.
boost::json::object deliverable_json(const Template& tpl, const StoredDeliverable& item,
                                     const std::vector<StoredDeliverable>& all);
// {deliverables: [{stage_id, stage_name, deliverables: [...]}]} in stage order;
// stages without deliverables are left out.
boost::json::object deliverables_json(const Template& tpl,
                                      const std::vector<StoredDeliverable>& all);

// The file name of a deliverable inside the ZIP: "{stage}_{code}.{ext}".
std::string zip_entry_name(const StoredDeliverable& item);

std::string markdown_export(const std::string& group_name, const Template& tpl,
                            const std::vector<StoredDeliverable>& all,
                            const std::string& exported_at);
// Throws std::runtime_error when the archive cannot be written.
std::string zip_export(const std::string& group_name, const Template& tpl,
                       const std::vector<StoredDeliverable>& all);

}  // namespace orvanta::workflow
