// Account names: no hidden characters, no blanks at the ends, one script, and
// one account per name whatever its case or look-alike letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace orvanta::test {
namespace {

// Sends names to a real server over its HTTP API and checks which it refuses, in what form it
// stores the rest, and which count as already taken. GoogleTest builds a new fixture for each
// test, so accounts made in one test do not exist in the next. The server is declared first
// because the client and the admin token are taken from it. Tests make accounts through create();
// the last one also writes to the database directly, to get a name that create() could not.
class AccountNamesTest : public ::testing::Test {
 protected:
  PlatformServer server_;
  HttpClient client_ = server_.client();
  std::string admin_ = server_.admin_token();

  // Returns the whole answer, so refusals can be checked as well as successes. The password is
  // fixed, and the sign-ins further down rely on it.
  HttpResult create(const std::string& username) {
    return client_.post("/api/users",
                        json::object{{"username", username}, {"password", "secret-pw"}}, admin_);
  }
};

const std::string kHidden = "用户名不能包含控制字符、格式字符或零宽字符";
const std::string kMixed = "用户名不能混用不同文字的字母";

TEST_F(AccountNamesTest, NamesThatHideOrMixCharactersAreRefused) {
  struct Case {
    const char* name;
    std::string username;
    std::string detail;
  };
  // The characters are written as UTF-8 bytes. One literal is split after \x8D because the
  // following "a" is a hex digit and would be read as part of the escape. The NUL case passes its
  // length, 6, since a plain C string would end at "zh".
  const std::vector<Case> cases = {
      {"a Cyrillic a among Latin letters", "zh\xD0\xB0ng", kMixed},
      {"a Greek omicron among Latin letters", "r\xCE\xBFot", kMixed},
      {"Latin and Han", "zhang\xE5\xBC\xA0", kMixed},
      {"a trailing zero-width space", "zhang\xE2\x80\x8B", kHidden},
      {"a zero-width joiner inside",
       "zh\xE2\x80\x8D"
       "ang",
       kHidden},
      {"a byte order mark in front", "\xEF\xBB\xBFzhang", kHidden},
      {"a right-to-left override", "\xE2\x80\xAEgnahz", kHidden},
      {"an embedded NUL", std::string("zh\0ang", 6), kHidden},
      {"a tab", "zhang\t", kHidden},
      {"a Hangul filler that shows nothing", "zhang\xE3\x85\xA4", kHidden},
      {"a private-use character", "zhang\xEE\x80\x80", kHidden},
      {"a trailing space", "zhang ", "用户名首尾不能有空白"},
      {"a leading ideographic space", "\xE3\x80\x80zhang", "用户名首尾不能有空白"},
      {"a trailing no-break space", "zhang\xC2\xA0", "用户名首尾不能有空白"},
      {"Latin and Arabic-Indic digits", "a1\xD9\xA1", "用户名不能混用不同写法的数字"},
      {"a doubled combining accent", "e\xCC\x81\xCC\x81", "用户名不能包含重复的附加符号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = create(c.username);
    EXPECT_EQ(r.status, 400u) << r.raw;
    EXPECT_EQ(r.detail(), c.detail);
  }
  // The one account is the admin's own. This catches a name that was answered with 400 but stored
  // all the same.
  EXPECT_EQ(client_.get("/api/users", admin_).arr().size(), 1u) << "nothing was created";
}

TEST_F(AccountNamesTest, NamesAreStoredInTheirNormalFormAndLookAlikesAreTaken) {
  struct Case {
    const char* name;
    std::string username;
    unsigned status;
    std::string stored;  // the name the account gets, for 201
  };
  // The order matters: all rows go to one server, and each 409 needs the account an earlier row
  // made. Full-width "mike" is stored as "mike"; "rnike" is then refused because rn looks like m,
  // and "RNIKE" because it is "rnike" in capitals.
  const std::vector<Case> cases = {
      {"Latin", "zhang", 201, "zhang"},
      {"Han", "\xE5\xBC\xA0\xE4\xB8\x89", 201, "\xE5\xBC\xA0\xE4\xB8\x89"},
      {"Han with digits",
       "\xE5\xB0\x8F\xE6\x9D\x8E"
       "2",
       201,
       "\xE5\xB0\x8F\xE6\x9D\x8E"
       "2"},
      {"Han with kana", "\xE3\x82\xA2\xE3\x82\xA4\xE6\xBC\xA2", 201,
       "\xE3\x82\xA2\xE3\x82\xA4\xE6\xBC\xA2"},
      {"a blank inside", "li wei", 201, "li wei"},
      {"full-width letters become plain ones", "\xEF\xBD\x8D\xEF\xBD\x89\xEF\xBD\x8B\xEF\xBD\x85",
       201, "mike"},
      {"the same name", "zhang", 409, ""},
      {"in capitals", "ZHANG", 409, ""},
      {"full-width, once normal the same",
       "\xEF\xBD\x9A\xEF\xBD\x88\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x87", 409, ""},
      {"all Cyrillic letters that look Latin", "\xD1\x80\xD0\xBE\xD0\xB5", 201,
       "\xD1\x80\xD0\xBE\xD0\xB5"},
      {"the Latin name they look like", "poe", 409, ""},
      {"rn for m", "rnike", 409, ""},
      {"a digit 1 for l", "1i wei", 409, ""},
      {"a capital I for l", "Ii wei", 409, ""},
      {"a capital M for rn", "RNIKE", 409, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = create(c.username);
    // Stops at the first wrong status, since later rows would then meet a different set of
    // accounts.
    ASSERT_EQ(r.status, c.status) << r.raw;
    if (c.status == 201) {
      EXPECT_EQ(r.obj().at("username").as_string(), c.stored);
    } else {
      EXPECT_FALSE(r.detail().empty());
    }
  }
  // The normal form is the name to sign in with.
  auto login = client_.post("/api/auth/login",
                            json::object{{"username", "mike"}, {"password", "secret-pw"}});
  EXPECT_EQ(login.status, 200u) << login.raw;
}

// A phone signing in for the first time gets its number as its name unless an
// account already has a name that looks like it.
TEST_F(AccountNamesTest, FirstPhoneSignInAvoidsALookAlikeName) {
  const std::string phone = "13900000501";
  ASSERT_EQ(create("l39OOOOO5Ol").status, 201u);  // letters l and O for the digits 1 and 0
  auto signed_in = server_.sign_in_result(phone);
  const std::string name(signed_in.at("user").as_object().at("username").as_string());
  // Only the start is fixed: the number, an underscore, then whatever the server appends.
  EXPECT_TRUE(name.starts_with(phone + "_")) << name;
}

// Accounts stored before these rules keep their names and still sign in.
TEST_F(AccountNamesTest, StoredNamesKeepWorking) {
  // This account only lends its password hash, so the row inserted below can sign in with the
  // password create() uses.
  ASSERT_EQ(create("copy").status, 201u);
  const std::string old_name = "zh\xD0\xB0ng ";  // a Cyrillic a and a trailing space
  sql_exec(server_.data_dir(),
           "INSERT INTO users(username, password_hash, role, created_at) SELECT '" + old_name +
               "', password_hash, 'user', created_at FROM users WHERE username = 'copy'");
  auto login = client_.post("/api/auth/login",
                            json::object{{"username", old_name}, {"password", "secret-pw"}});
  ASSERT_EQ(login.status, 200u) << login.raw;
  // The name comes back byte for byte, with its trailing space.
  EXPECT_EQ(login.obj().at("user").at("username").as_string(), old_name);
  auto renamed =
      client_.put("/api/users/" + std::to_string(login.obj().at("user").at("id").as_int64()),
                  json::object{{"nickname", "老账号"}}, admin_);
  // Changing another field must not run the old username through the new rules.
  EXPECT_EQ(renamed.status, 200u) << renamed.raw;
}

}  // namespace
}  // namespace orvanta::test
