// The search index (index.cpp) and the queries over it (store.cpp).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace orvanta::search {

// Builds the index and its triggers when they are missing or of an older
// version (logging the count and time taken); otherwise leaves them alone.
// Runs after every source table exists.
void prepare_index(db::Database& db);

// Position in the newest-first order: results strictly older come next.
struct Cursor {
  std::int64_t ts_ms = 0, id = 0;
};

struct Query {
  std::string text;                // 1..200 characters
  std::vector<std::string> kinds;  // those the caller may read (and asked for)
  std::int64_t owner = 0;
  std::optional<std::int64_t> group_id;
  std::optional<Cursor> before;
  std::int64_t limit = 20;
};

// A matching record as the index holds it.
struct Hit {
  std::int64_t id = 0, ts_ms = 0;
  std::string kind, head, body;
  std::optional<std::int64_t> group_id, instance_id, session_id;
};

// Up to limit + 1 hits, newest first (the extra one tells that more exist).
std::vector<Hit> find(db::Connection& c, const Query& q);

// The answer item for a hit; nothing when its record is gone.
std::optional<boost::json::object> item_for(db::Connection& c, const Hit& hit,
                                            const std::string& query);

}  // namespace orvanta::search
