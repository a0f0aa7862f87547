/*
 * Calls notify with the kind of JSON arguments a page posts and a recording notifier in place of
 * the desktop, then checks both the result and what the notifier received. A Shown is built afresh
 * for each call, so a recorded notification can only come from that call. The last test checks the
 * script text built for a route and needs no notifier.
 */
#include "main/notify.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvanta {
namespace {
namespace json = boost::json;

struct Shown {
  std::optional<platform::Notification> last;
  // The returned lambda captures `this`, so the Shown has to outlive the notifier made from it.
  Notifier notifier(bool desktop_has_notices = true) {
    return [this, desktop_has_notices](const platform::Notification& n) {
      last = n;
      return desktop_has_notices;
    };
  }
};

TEST(Notify, ShowsWhatThePageAsksFor) {
  Shown shown;
  CommandResult result = notify(
      json::parse(R"({"title":"回复完成","body":"产品经理 已回复","route":"/groups/7/chat"})")
          .as_object(),
      shown.notifier());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  ASSERT_TRUE(shown.last);
  EXPECT_EQ(shown.last->title, "回复完成");
  EXPECT_EQ(shown.last->body, "产品经理 已回复");
  EXPECT_EQ(shown.last->route, "/groups/7/chat");
}

// The notifier returns false here, yet the command still succeeds. The absent route reaches it as
// "", which skips the route check.
TEST(Notify, ResolvesWhenTheDesktopHasNoNotifications) {
  Shown shown;
  CommandResult result =
      notify(json::parse(R"({"title":"t","body":"b"})").as_object(), shown.notifier(false));
  EXPECT_TRUE(result.ok) << result.error;
  ASSERT_TRUE(shown.last);
  EXPECT_EQ(shown.last->route, "");
}

TEST(Notify, RefusesBadArgumentsAndShowsNothing) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"body":"b","route":"/"})", "command notify missing required key title"},
      {R"({"title":"t"})", "command notify missing required key body"},
      {R"({"title":"","body":"b"})", "invalid args `title` for command `notify`: empty title"},
      {R"({"title":7,"body":"b"})",
       "invalid args `title` for command `notify`: invalid type: integer `7`, expected a string"},
      {R"({"title":"t","body":"b","route":"https://example.com/"})",
       "invalid args `route` for command `notify`: a route begins with a single \"/\""},
      {R"({"title":"t","body":"b","route":"//example.com/x"})",
       "invalid args `route` for command `notify`: a route begins with a single \"/\""},
      {R"({"title":"t","body":"b","route":"/\\example.com"})",
       "invalid args `route` for command `notify`: a route begins with a single \"/\""},
      {R"x({"title":"t","body":"b","route":"javascript:alert(1)"})x",
       "invalid args `route` for command `notify`: a route begins with a single \"/\""},
  };
  // The route cases fail at different points: "https:" at its first character, "//example.com/x"
  // at its second, and the JSON text "/\\" decodes to a slash and one backslash, also refused at
  // the second.
  for (const Case& c : cases) {
    Shown shown;
    CommandResult result = notify(json::parse(c.args).as_object(), shown.notifier());
    EXPECT_FALSE(result.ok) << c.args;
    EXPECT_EQ(result.error, c.error) << c.args;
    // Checks run before the notifier is called, so a refused call must leave `last` empty.
    EXPECT_FALSE(shown.last) << c.args;
  }
}

TEST(Notify, RouteScriptKeepsTheRouteInsideItsString) {
  EXPECT_EQ(
      open_route_script("/groups/7/chat"),
      R"(window.dispatchEvent(new CustomEvent("orvanta-open-route", {detail: "/groups/7/chat"}));)");
  // A quote or a closing tag in the route stays text of the string literal.
  const std::string script = open_route_script(R"(/x"});alert(1);//</script>)");
  // The quote after /x is written as \", so the literal runs on to the quote before the closing
  // brace.
  EXPECT_NE(script.find(R"(detail: "/x\"});alert(1);//</script>"})"), std::string::npos) << script;
}

}  // namespace
}  // namespace orvanta
