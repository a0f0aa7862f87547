// Errors a handler throws to answer with a non-2xx status.
//
// Every error answer is a JSON object {"detail": "..."} whose text is a finished
// Simplified Chinese message the interface shows as it is. Handlers throw
// HttpError (or use the helpers below); the router turns it into the answer.
// Anything else that escapes a handler becomes a 500 with a generic text and is
// logged without request contents.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta::http {

class HttpError : public std::runtime_error {
 public:
  HttpError(unsigned status, std::string detail)
      : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
  unsigned status() const { return status_; }
  const std::string& detail() const { return detail_; }

 private:
  unsigned status_;
  std::string detail_;
};

inline HttpError bad_request(std::string detail) { return {400, std::move(detail)}; }
inline HttpError unauthorized(std::string detail = "未登录或登录已过期") {
  return {401, std::move(detail)};
}
inline HttpError forbidden(std::string detail = "没有权限执行此操作") {
  return {403, std::move(detail)};
}
inline HttpError not_found(std::string detail = "资源不存在") { return {404, std::move(detail)}; }
inline HttpError conflict(std::string detail) { return {409, std::move(detail)}; }
inline HttpError too_many(std::string detail) { return {429, std::move(detail)}; }

}  // namespace orvanta::http
