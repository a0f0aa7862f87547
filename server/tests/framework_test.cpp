// Conventions every route shares: JSON errors, CORS, body limit, auth.
#include <gtest/gtest.h>

#include "harness.h"

namespace orvanta::test {
namespace {

class FrameworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PlatformServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static PlatformServer* server_;
};
PlatformServer* FrameworkTest::server_ = nullptr;

TEST_F(FrameworkTest, UnknownRouteIsJson404) {
  auto r = server_->client().get("/api/no-such-thing");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.detail(), "接口不存在");
}

}  // namespace
}  // namespace orvanta::test
