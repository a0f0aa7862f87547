// How a stored group member reads: the rules every reader of a member (chat,
// casting, the workflow) now shares.
#include "groups/member_view.h"

#include <gtest/gtest.h>

namespace {

namespace json = boost::json;
using orvanta::groups::member_view;

// A row pairs a member's stored JSON with the id, name, icon and active flag its view must give. A
// field absent from the JSON tests the fallback: no roleIcon reads as 🤖, no is_active as active,
// no name or nickname as an empty name.
TEST(MemberViewTest, StoredMembersReadByOneSetOfRules) {
  const struct {
    const char* name;
    const char* stored;
    // Expected as text even for a numeric id: 7 reads "7". 18446744073709551615 is past the signed
    // 64-bit range, so it must be read as unsigned, while 1.5 gives an empty id.
    const char* id;
    const char* shown_name;
    const char* shown_icon;
    bool active;
  } cases[] = {
      {"all fields",
       R"({"id":"m1","name":"小王","roleName":"后端","roleIcon":"🛠","is_active":true})",
       "m1", "小王", "🛠", true},
      {"number id", R"({"id":7,"name":"a"})", "7", "a", "🤖", true},
      {"large number id", R"({"id":18446744073709551615,"name":"a"})", "18446744073709551615", "a",
       "🤖", true},
      {"id of another type", R"({"id":1.5,"name":"a"})", "", "a", "🤖", true},
      {"nickname stands in for a missing name", R"({"id":"m","nickname":"昵称"})", "m", "昵称",
       "🤖", true},
      {"name before nickname", R"({"id":"m","name":"名","nickname":"昵称"})", "m", "名", "🤖",
       true},
      {"inactive", R"({"id":"m","is_active":false})", "m", "", "🤖", false},
      {"only the boolean false makes inactive", R"({"id":"m","is_active":"false"})", "m", "",
       "🤖", true},
  };
  for (const auto& c : cases) {
    const auto v = member_view(json::parse(c.stored).as_object());
    EXPECT_EQ(v.id, c.id) << c.name;
    EXPECT_EQ(v.name, c.shown_name) << c.name;
    EXPECT_EQ(v.shown_icon(), c.shown_icon) << c.name;
    EXPECT_EQ(v.active, c.active) << c.name;
  }
}

// A missing list, a null and an object in its place all read as empty rather than throwing.
TEST(MemberViewTest, GroupWithoutAMemberListHasNoMembers) {
  for (const auto* group : {R"({})", R"({"members":null})", R"({"members":{"id":"m"}})"}) {
    EXPECT_TRUE(orvanta::groups::members_of(json::parse(group).as_object()).empty()) << group;
  }
  const auto group = json::parse(R"({"members":[{"id":"a"},{"id":"b"}]})").as_object();
  EXPECT_EQ(orvanta::groups::members_of(group).size(), 2u);
}

}  // namespace
