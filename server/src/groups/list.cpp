#include "groups/list.h"

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "app.h"
#include "groups/store.h"

namespace orvanta::groups {

namespace json = boost::json;

namespace {

// A list of up to kWholeList bytes is answered whole, as any answer; a longer
// one is streamed group by group, a group read only once the ones before it
// have gone out, so that the server holds one group's messages at a time
// however many groups there are and however slowly the client reads.
class GroupList : public std::enable_shared_from_this<GroupList> {
 public:
  static constexpr std::size_t kWholeList = 1024 * 1024;

  GroupList(App& app, http::Responder res, std::int64_t owner, std::vector<std::int64_t> ids)
      : app_(app), res_(std::move(res)), owner_(owner), ids_(std::move(ids)) {}

  void next() {
    while (at_ < ids_.size()) {
      try {
        app_.db.run([&](db::Connection& c) { add(c); });
      } catch (const std::exception& e) {
        std::cerr << "[groups] list failed: " << e.what() << std::endl;
        // Once streaming, the list is left unfinished, so that the client sees it failed.
        if (!streaming_) return res_.send(http::Response::error(500, "服务器内部错误"));
        return res_.end_stream();
      }
      ++at_;
      if (!streaming_ && out_.size() <= kWholeList) continue;
      if (!streaming_) {
        if (!res_.begin_stream(200, "application/json; charset=utf-8")) return;
        res_.set_stop_notice(" ");  // cut short by a stop: unfinished, never a shorter list
        streaming_ = true;
      }
      res_.write(std::exchange(out_, {}));
      return res_.after_written([self = shared_from_this()] { self->next(); });
    }
    out_ += sent_ ? "]" : "[]";
    if (!streaming_) {
      http::Response whole;
      whole.body = std::move(out_);
      return res_.send(std::move(whole));
    }
    res_.write(std::move(out_));
    res_.end_stream();
  }

 private:
  // Adds the group at `at_` to what is to be sent.
  void add(db::Connection& c) {
    const auto group = lookup(c, owner_, ids_[at_]);
    if (!group) return;
    auto record = json::serialize(*group);
    record.back() = ',';  // the closing brace: the messages follow
    out_ += sent_ ? "," : "[";
    out_ += record;
    out_ += R"("messages":)";
    out_ += message_log().latest_text(c, ids_[at_]);
    out_ += '}';
    sent_ = true;
  }

  App& app_;
  http::Responder res_;
  std::int64_t owner_;
  std::vector<std::int64_t> ids_;
  std::size_t at_ = 0;
  std::string out_;  // not yet sent
  bool sent_ = false;
  bool streaming_ = false;
};

}  // namespace

void send_group_list(App& app, http::Responder res, std::int64_t owner,
                     std::vector<std::int64_t> ids) {
  std::make_shared<GroupList>(app, std::move(res), owner, std::move(ids))->next();
}

}  // namespace orvanta::groups
