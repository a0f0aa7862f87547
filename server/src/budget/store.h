// Spending limits and what counts against them: a group's limit in yuan and
// its cap on automatic workflow hand-offs, a user's monthly limit, the
// reservations of model calls in progress, and the tokens and cost of a
// group chat reply waiting for the reply's message to be stored.
//
// Spend is read from the route records that name a source ("chat",
// "workflow", "instance"); older records without one count nowhere here. A
// call about to start takes a reservation inside one BEGIN IMMEDIATE
// transaction with the check, so two calls cannot both pass the last bit of a
// limit: the check counts the settled cost plus an estimate for every call
// still in flight (the average cost of the group's or the user's earlier
// calls). The reservation goes when the call's records are written.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

namespace orvanta::budget {

inline constexpr int kDefaultHandoffLimit = 20;
inline constexpr int kMaxHandoffLimit = 1000;

struct GroupBudget {
  std::optional<double> limit_yuan;  // none: no limit
  int handoff_limit = kDefaultHandoffLimit;
};

void migrate(db::Database& db);

GroupBudget load_group_budget(db::Connection& c, std::int64_t group);
void save_group_budget(db::Connection& c, std::int64_t group, const GroupBudget& b);

std::optional<double> monthly_budget(db::Connection& c, std::int64_t user);
void set_monthly_budget(db::Connection& c, std::int64_t user, std::optional<double> yuan);

// "¥2.5", "¥0.135": a limit as the refusals name it.
std::string yuan_text(double yuan);

// Why a call may not start: `code` "budget_reached" (the group's limit) or
// "user_budget_reached" (the user's monthly limit), and the text to show.
struct Refusal {
  std::string code;
  std::string detail;
  std::string limit;  // "¥X"
};

// The reason a workflow run is blocked with for `refusal`.
std::string workflow_reason(const Refusal& refusal);

struct Scope {
  std::int64_t group = 0;  // 0: a call outside any group
  std::int64_t user = 0;   // whose monthly limit applies
  // The user confirmed going past the group's limit (never the user's).
  bool over_group_limit = false;
};

// Whether a call in `scope` may start now (settled plus in-flight spend
// below each limit that applies).
std::optional<Refusal> check(db::Connection& c, const Scope& scope, std::int64_t now_ms);
// check, then a reservation for the call; returns its id (> 0) or the refusal.
struct Reserved {
  std::int64_t id = 0;
  std::optional<Refusal> refusal;
};
Reserved reserve(db::Database& db, const Scope& scope, std::int64_t now_ms);
void settle(db::Connection& c, std::int64_t reservation);

// Whether the group's settled spend has reached its limit (for the answer of
// the budget routes).
bool group_limit_reached(db::Connection& c, std::int64_t group);

// The usage of a group chat reply: set on its stored message when there is
// one, else kept until the message with that id is first written.
void keep_reply_usage(db::Connection& c, std::int64_t group, std::string_view message_id,
                      const boost::json::object& usage, std::int64_t now_ms);
// For messages a client write just added: sets the kept usage on them (and in
// `added`), and takes away a `usage` the writer made up.
void attach_reply_usage(db::Connection& c, std::int64_t group, boost::json::array& added);

}  // namespace orvanta::budget
