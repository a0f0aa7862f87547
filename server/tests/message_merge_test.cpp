// Group message writes from windows that have not seen everything: a write
// adds and changes messages but never takes away one that another window,
// the workflow or a reaction stored in the meantime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "chat_support.h"
#include "harness.h"
#include "workflow_support.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// An ISO 8601 time `seconds` away from the moment the suite started. The
// workflow's replies are stamped with the server's clock, which is real time.
std::string at(int seconds) {
  // The start is taken once, at the first call, so at(1) and at(2) stay one second apart and at(1)
  // gives the same text each time. The milliseconds are always 000, which makes equal offsets
  // equal timestamps.
  static const auto start = std::chrono::system_clock::now();
  const auto t = start + std::chrono::seconds(seconds);
  const auto whole = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

constexpr int kLongAgo = -3600;  // before anything the server stamps
constexpr int kLater = 3600;     // after it

// An empty content is replaced by a text made from the id, so messages differ from one another
// even where a case does not care about the text.
json::object msg(const std::string& id, int seconds, const std::string& content = "") {
  return {{"id", id},
          {"senderId", "user"},
          {"senderName", "我"},
          {"content", content.empty() ? "内容 " + id : content},
          {"timestamp", at(seconds)}};
}

std::vector<std::string> ids_of(const json::array& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(text_of(m.as_object(), "id"));
  return out;
}

enum class Op { read, latest, older, write, react, stage };

// A step is plain data that the test's loop carries out later. The window name selects the list
// that the step reads or changes; react and stage act on the server directly and leave it empty.
struct Step {
  Op op;
  std::string window;
  json::array messages;  // write: added to the window's list (a known id replaces its copy)
  std::string arg;       // react: message id; latest and older: page size
};

Step read(std::string w) { return {Op::read, std::move(w), {}, ""}; }
Step latest(std::string w, int n) { return {Op::latest, std::move(w), {}, std::to_string(n)}; }
Step older(std::string w, int n) { return {Op::older, std::move(w), {}, std::to_string(n)}; }
Step write(std::string w, json::array m = {}) {
  return {Op::write, std::move(w), std::move(m), ""};
}
Step react(std::string id) { return {Op::react, "", {}, std::move(id)}; }
Step stage() { return {Op::stage, "", {}, ""}; }

struct Check {
  std::string id, key;
  json::value value;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> stored;  // "$stage" stands for the workflow's replies, in order
  std::vector<Check> checks;
};

// Twenty windows, each reading while the three before it have not written
// yet, then writing what it read plus one message. Times repeat and run
// backwards, so the order is by time and then by arrival.
Case interleaved_writers() {
  // In turn i, window i reads and then window i - 3 writes. At turn 4, w4 reads a list that holds
  // x0 only, and w1 writes after that; when w4 writes at turn 7, its list lacks x1, x2 and x3. The
  // first three turns only read and the last three only write.
  constexpr int kWriters = 20, kBehind = 3;
  Case c{"20 interleaved writers", {}, {}, {}};
  std::vector<std::pair<int, std::string>> expected;  // (time, id) in arrival order
  const auto w = [](int i) { return "w" + std::to_string(i); };
  for (int i = 0; i < kWriters + kBehind; ++i) {
    if (i < kWriters) c.steps.push_back(read(w(i)));
    if (const int j = i - kBehind; j >= 0) {
      // The times cycle through 0, 2, 4, 1, 3, so x3 (second 1) is written after x2 (second 4) but
      // belongs before it. Four messages share each time.
      const int seconds = (j * 7) % 5;
      c.steps.push_back(write(w(j), {msg("x" + std::to_string(j), seconds)}));
      expected.emplace_back(seconds, "x" + std::to_string(j));
    }
  }
  // The sort must be stable: equal times keep their arrival order, so the list begins x0, x5, x10,
  // x15 and goes on with x3, x8.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [seconds, id] : expected) c.stored.push_back(id);
  return c;
}

class MessageMergeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PlatformServer(
        {"--demo", "--gateway-listen", "127.0.0.1:0", "--gateway-stream-interval", "0"});
    admin = server->admin_token();
    const auto groups = server->client().get("/api/groups", admin);
    for (const auto& g : groups.arr()) {
      // The members are taken from the demo group of this name. If it is not found the array stays
      // empty, and the test stops at its first assertion.
      if (g.at("name") == "演示协作群") members = g.at("members").as_array();
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Runs a project until it waits for the tester's verdict: the stages in
  // between are called by the server, which stores each reply in the group.
  static void run_stages(const std::string& group) {
    // The start call answers with the member whose turn it is and a prompt. The helper looks up
    // that member's name and sends the prompt as a chat message that mentions it, which sets the
    // stages going. The final wait matters because the later replies are stored by the server on
    // its own, after this request.
    const auto c = server->client();
    const auto r =
        c.post(wf_path(group, "start"), json::object{{"user_input", "做一个待办应用"}}, admin);
    // A failed assertion leaves only this helper, not the test that called it. The caller notices
    // because it then finds no workflow replies.
    ASSERT_EQ(success_of(r), "ok");
    std::string name;
    for (const auto& m : members) {
      if (m.at("id") == r.obj().at("actor_id")) name = m.at("name").as_string();
    }
    EventStream s(
        server->port(), "/api/chat/groups/" + group + "/chat/stream",
        chat_body("@" + name + " " + text_of(r.obj(), "prompt"), {text_of(r.obj(), "actor_id")}),
        admin);
    s.rest();
    wait_status(c, admin, group, waiting_in("testing"));
  }

  static PlatformServer* server;
  static std::string admin;
  static json::array members;
};

PlatformServer* MessageMergeTest::server = nullptr;
std::string MessageMergeTest::admin;
json::array MessageMergeTest::members;

TEST_F(MessageMergeTest, WritesNeverTakeAwayWhatTheWriterHasNotSeen) {
  ASSERT_FALSE(members.empty());
  const auto thumbs_up =
      json::array{json::object{{"type", "thumbsUp"}, {"emoji", "👍"}, {"count", 1}}};
  const Case cases[] = {
      {"two windows",
       {write("A", {msg("m1", 1)}), read("B"), write("B", {msg("m2", 2)}),
        write("A", {msg("m3", 3)})},
       {"m1", "m2", "m3"},
       {}},
      {"a stage reply stored between a window's read and its write",
       {write("A", {msg("m1", kLongAgo)}), stage(), write("A", {msg("m2", kLater)})},
       {"m1", "$stage", "m2"},
       {}},
      {"a reaction the server wrote",
       {write("A", {msg("m1", 1)}), react("m1"), write("A", {msg("m2", 2)})},
       {"m1", "m2"},
       {{"m1", "reactions", thumbs_up}}},
      {"a streamed reply's placeholder, then its text, with another window's message beside it",
       {write("A", {msg("m1", 1), msg("r1", 2, "💭 正在思考...")}), read("B"),
        write("B", {msg("m2", 2)}), write("A", {msg("r1", 2, "完整的回答")})},
       {"m1", "r1", "m2"},
       {{"r1", "content", json::value("完整的回答")}}},
      {"a history page written back while another window added a message",
       {write("S",
              {msg("m0", 0), msg("m1", 1), msg("m2", 2), msg("m3", 3), msg("m4", 4), msg("m5", 5)}),
        latest("A", 2), read("B"), write("B", {msg("m6", 6)}), older("A", 2), write("A")},
       {"m0", "m1", "m2", "m3", "m4", "m5", "m6"},
       {}},
      interleaved_writers(),
  };
  const auto c = server->client();
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets a group of its own, so ids such as m1 can be used again without meeting an
    // earlier case's rows.
    const auto group =
        ChatSetup{server->port(), admin}.group("合并 " + std::to_string(++n), members);
    const auto path = "/api/groups/" + group;
    // Each entry is what one window believes the group holds. It begins empty and changes only
    // through that window's own steps, so it can fall behind the server, and that is the situation
    // under test.
    std::map<std::string, json::array> views;
    json::array answer;
    std::vector<std::string> staged;
    for (const auto& s : k.steps) {
      auto& view = views[s.window];
      switch (s.op) {
        case Op::read:
          view = c.get(path, admin).obj().at("messages").as_array();
          break;
        case Op::latest:
          view = c.get(path + "/messages?limit=" + s.arg, admin).obj().at("messages").as_array();
          break;
        case Op::older: {
          // The first entry is the oldest one the window holds, so a latest step has to come
          // before this one. In the history case the window holds m4 and m5, asks for what lies
          // before m4 and gets m2 and m3.
          const auto before = text_of(view.front().as_object(), "timestamp");
          auto page = c.get(path + "/messages?limit=" + s.arg + "&before=" + before, admin)
                          .obj()
                          .at("messages")
                          .as_array();
          ASSERT_FALSE(page.empty());
          // The older page goes in front, which keeps the view in time order: m2, m3, m4, m5. The
          // write that follows sends these four, so m0, m1 and the other window's m6 are absent
          // from it and must still survive.
          for (auto& m : view) page.push_back(m);
          view = std::move(page);
          break;
        }
        case Op::write: {
          // A known id is replaced where it stands and an unknown one goes to the end. The request
          // then carries the window's whole list, stale copies included.
          for (const auto& m : s.messages) {
            const auto id = text_of(m.as_object(), "id");
            auto it = std::find_if(view.begin(), view.end(), [&](const json::value& v) {
              return text_of(v.as_object(), "id") == id;
            });
            if (it != view.end()) {
              *it = m;
            } else {
              view.push_back(m);
            }
          }
          const auto r = c.put(path, json::object{{"messages", view}}, admin);
          ASSERT_EQ(r.status, 200u) << r.raw;
          // The window goes on from the server's answer, so its next write may include messages of
          // others. In the first case A still holds only m1 when B stores m2; A then sends m1 and
          // m3, and m2 must remain.
          view = answer = r.obj().at("messages").as_array();
          break;
        }
        // The view is left as it was, so the window's copy of the message has no reaction. Its
        // next write sends that old copy back, and the stored reaction must outlast it.
        case Op::react: {
          const auto r = c.post("/api/chat/groups/" + group + "/messages/" + s.arg + "/reactions",
                                json::object{{"reaction_type", "thumbsUp"}}, admin);
          ASSERT_EQ(r.status, 200u) << r.raw;
          break;
        }
        case Op::stage: {
          run_stages(group);
          // The replies get their ids from the server, so they cannot be written into the case.
          // They are picked out by their prefix in stored order and later take the place of
          // "$stage".
          for (const auto& id :
               ids_of(c.get(path + "/messages?limit=500", admin).obj().at("messages").as_array())) {
            if (id.starts_with("wf-")) staged.push_back(id);
          }
          ASSERT_FALSE(staged.empty());
          break;
        }
      }
    }
    std::vector<std::string> expected;
    for (const auto& id : k.stored) {
      if (id == "$stage") {
        expected.insert(expected.end(), staged.begin(), staged.end());
      } else {
        expected.push_back(id);
      }
    }
    const auto all = c.get(path + "/messages?limit=500", admin).obj().at("messages").as_array();
    const auto stored = ids_of(all);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
    // The last write's answer is what the server holds from its oldest message
    // on, messages of other writers included.
    const auto answered = ids_of(answer);
    ASSERT_FALSE(answered.empty());
    // If the answer's first message is not stored, the search gives the end and the comparison is
    // against an empty list, which fails because the answer is known not to be empty.
    const auto from = std::find(stored.begin(), stored.end(), answered.front());
    EXPECT_EQ(answered, std::vector<std::string>(from, stored.end()));
    for (const auto& check : k.checks) {
      const auto it = std::find_if(all.begin(), all.end(), [&](const json::value& m) {
        return text_of(m.as_object(), "id") == check.id;
      });
      // A missing message and a missing key both end up as null. Either is reported as a failure,
      // and the loop moves on so that the remaining checks still run.
      const auto* value = it == all.end() ? nullptr : it->as_object().if_contains(check.key);
      if (!value) {
        ADD_FAILURE() << check.id << " has no " << check.key;
        continue;
      }
      EXPECT_EQ(*value, check.value) << check.id << "." << check.key;
    }
  }
}

}  // namespace
