#include "accounts/outbox.h"

#include <boost/json.hpp>
#include <filesystem>
#include <iostream>

#include "storage/private_files.h"

namespace orvanta::accounts {

namespace json = boost::json;

void Outbox::deliver(const std::string& phone, const std::string& code, const std::string& type) {
  std::lock_guard lock(mutex_);
  rotate();
  // The outbox holds live sign-in codes: owner-only, like the database.
  storage::append_private_file(
      path_,
      json::serialize(json::object{{"phone", phone}, {"code", code}, {"type", type}}) + '\n');
  std::cout << "[sms] " << phone << " 验证码 " << code << " (" << type << ")" << std::endl;
}

// The old file keeps its 0600 mode under its new name.
void Outbox::rotate() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  if (ec || size < kOutboxRotateBytes) return;
  std::filesystem::rename(path_, path_ + ".1", ec);
  if (ec) std::cerr << "sms outbox: cannot rotate: " << ec.message() << std::endl;
}

}  // namespace orvanta::accounts
