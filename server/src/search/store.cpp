#include "search/store.h"

#include "search/snippet.h"
#include "text/utf8.h"

namespace orvanta::search {

namespace json = boost::json;

namespace {

// Records of the caller a short query reads, newest first, per page.
constexpr std::int64_t kShortScanRows = 20000;

constexpr const char* kHitColumns =
    "d.id, d.ts_ms, d.kind, t.head, t.body, d.group_id, d.instance_id, d.session_id";

// The filters every query shares, over search_docs as `d`.
std::string doc_filters(const Query& q) {
  std::string sql = " d.owner_id = ?";
  if (!q.kinds.empty()) {
    sql += " AND d.kind IN (";
    for (std::size_t i = 0; i < q.kinds.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
  }
  if (q.group_id) sql += " AND d.group_id = ?";
  if (q.before) sql += " AND (d.ts_ms, d.id) < (?, ?)";
  return sql;
}

int bind_filters(db::Statement& st, int at, const Query& q) {
  st.bind(++at, q.owner);
  for (const auto& kind : q.kinds) st.bind(++at, kind);
  if (q.group_id) st.bind(++at, *q.group_id);
  if (q.before) {
    st.bind(++at, q.before->ts_ms);
    st.bind(++at, q.before->id);
  }
  return at;
}

// The query as one FTS5 string: nothing in it is read as an operator.
std::string fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::string like_pattern(std::string_view text) {
  std::string out = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

std::vector<Hit> read_hits(db::Statement& st) {
  std::vector<Hit> out;
  while (st.step()) {
    out.push_back(Hit{st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.opt_int64(5),
                      st.opt_int64(6), st.opt_int64(7)});
  }
  return out;
}

}  // namespace

std::vector<Hit> find(db::Connection& c, const Query& q) {
  if (text::char_count(q.text) >= 3) {
    auto st = c.prepare(std::string("SELECT ") + kHitColumns +
                        " FROM search_text t JOIN search_docs d ON d.id = t.rowid"
                        " WHERE search_text MATCH ? AND" +
                        doc_filters(q) + " ORDER BY d.ts_ms DESC, d.id DESC LIMIT ?");
    st.bind(1, fts_phrase(q.text));
    st.bind(bind_filters(st, 1, q) + 1, q.limit + 1);
    return read_hits(st);
  }
  // Too short for trigrams: the caller's newest records, read one by one.
  // The unary plus keeps LIKE from being handed to the FTS table as a scan.
  auto st = c.prepare(std::string("SELECT ") + kHitColumns +
                      " FROM (SELECT * FROM search_docs d WHERE" + doc_filters(q) +
                      " ORDER BY d.ts_ms DESC, d.id DESC LIMIT ?) d"
                      " JOIN search_text t ON t.rowid = d.id"
                      " WHERE +t.head LIKE ? ESCAPE '\\' OR +t.body LIKE ? ESCAPE '\\'"
                      " ORDER BY d.ts_ms DESC, d.id DESC LIMIT ?");
  int at = bind_filters(st, 0, q);
  const auto pattern = like_pattern(q.text);
  st.bind(++at, kShortScanRows);
  st.bind(++at, pattern);
  st.bind(++at, pattern);
  st.bind(++at, q.limit + 1);
  return read_hits(st);
}

}  // namespace orvanta::search
