// A message log keyed by id, over rows stored before the log had an id column.
#include "storage/message_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/database.h"

namespace {

namespace json = boost::json;
using orvanta::db::Connection;

// A null id leaves the field out altogether, as in a message that has no id. Other JSON values are
// kept as they are, so the number 7 stays a number.
json::object note(json::value id, int second) {
  char ts[40];
  std::snprintf(ts, sizeof ts, "1970-01-01T00:00:%02d.000Z", second);
  json::object m{{"timestamp", ts}};
  if (!id.is_null()) m["id"] = id;
  return m;
}

// A missing id is shown as "-" and a number as its JSON text, so one list of strings can show the
// order of all kinds of rows.
std::vector<std::string> ids(const json::array& list) {
  std::vector<std::string> out;
  for (const auto& m : list) {
    const auto* id = m.as_object().if_contains("id");
    out.push_back(!id               ? "-"
                  : id->is_string() ? std::string(id->get_string())
                                    : json::serialize(*id));
  }
  return out;
}

TEST(MessageLogTest, RowsFromBeforeTheIdColumnAreKeyedToo) {
  std::string tmpl = std::filesystem::temp_directory_path() / "orvanta-message-log-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const std::filesystem::path dir = tmpl;
  {
    // The inner block closes the database before its directory is removed below.
    orvanta::db::Database db((dir / "log.db").string());
    const orvanta::history::MessageLog log("notes", "parent_id", /*keyed_by_id=*/true);
    log.migrate(db, "notes.1", "parents", {"CREATE TABLE parents (id INTEGER PRIMARY KEY)"});
    // These rows go in between the two migrations, while the table has no id column yet. Their ids
    // exist only inside the JSON body, which is where migrate_ids has to find them.
    db.run([](Connection& c) {
      c.execute("INSERT INTO parents (id) VALUES (1)");
      const auto insert = "INSERT INTO notes (parent_id, ts_ms, body) VALUES (1, ?, ?)";
      c.execute(insert, std::int64_t(1000), json::serialize(note("a", 1)));
      c.execute(insert, std::int64_t(2000), json::serialize(note(nullptr, 2)));
      c.execute(insert, std::int64_t(3000), json::serialize(note(7, 3)));
    });
    log.migrate_ids(db, "notes.2");

    db.transaction([&](Connection& c) {
      ASSERT_TRUE(log.find(c, 1, "a"));
      EXPECT_FALSE(log.find(c, 1, "7")) << "only text ids are keys";
      // A later window carries "a" again: the old row goes, "a" is not new.
      json::array added;
      // The stored "a" moves from second 1 to second 5, so it now sorts after the rows at seconds
      // 2 and 3. Only "b" is reported as added.
      log.write(c, 1, json::array{note("a", 5), note("b", 6)}, nullptr, &added);
      EXPECT_EQ(ids(added), std::vector<std::string>{"b"});
      EXPECT_EQ(ids(log.all(c, 1)), (std::vector<std::string>{"-", "7", "a", "b"}));
      // The server's own appends skip what is stored.
      EXPECT_EQ(ids(log.append(c, 1, json::array{note("b", 7), note("c", 8)})),
                std::vector<std::string>{"c"});
      EXPECT_EQ(ids(log.all(c, 1)), (std::vector<std::string>{"-", "7", "a", "b", "c"}));
    });
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
