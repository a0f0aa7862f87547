/*
 * Keeps named command handlers and runs them on a worker pool, with helpers that read their JSON
 * arguments. invoke finds the handler, wraps the callback so that it answers once, and posts the
 * job. A handler calls the readers, which throw ArgError on bad input; the job catches that and
 * sends its text as the failure. The handler list has no lock, so add must not run at the same
 * time as invoke, has or names.
 */
#include "main/command_registry.h"

#include <atomic>
#include <charconv>
#include <exception>
#include <memory>

#include "commands/common/json_describe.h"

namespace orvanta {
namespace json = boost::json;

namespace {

std::string describe(const json::value& v) { return describe_json_value(v); }

[[noreturn]] void invalid(std::string_view command, std::string_view key, const std::string& why) {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: " + why);
}

std::string mismatch(const json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string as_string(const json::value& v, std::string_view command, std::string_view key) {
  // invalid never returns, so the line after it can rely on v being a string.
  if (!v.is_string()) invalid(command, key, mismatch(v, "a string"));
  return std::string(v.get_string());
}

}  // namespace

std::string require_string(const json::object& args, std::string_view command,
                           std::string_view key) {
  const json::value* v = args.if_contains(key);
  if (!v) {
    throw ArgError("command " + std::string(command) + " missing required key " + std::string(key));
  }
  return as_string(*v, command, key);
}

std::optional<std::string> optional_string(const json::object& args, std::string_view command,
                                           std::string_view key) {
  const json::value* v = args.if_contains(key);
  // A null counts as absent, while a value of the wrong type is still an error.
  if (!v || v->is_null()) return std::nullopt;
  return as_string(*v, command, key);
}

std::optional<std::vector<std::pair<std::string, std::string>>> optional_string_pairs(
    const json::object& args, std::string_view command, std::string_view key) {
  const json::value* v = args.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) invalid(command, key, mismatch(*v, "a sequence"));
  // An empty array gives an empty list, not nullopt. Order and repeated keys are kept:
  // [["a","1"],["a","2"]] gives two pairs, while [["a"]] fails with "invalid length 1".
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const json::value& item : v->get_array()) {
    if (!item.is_array()) invalid(command, key, mismatch(item, "a tuple of size 2"));
    const json::array& pair = item.get_array();
    if (pair.size() != 2) {
      invalid(command, key,
              "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    }
    pairs.emplace_back(as_string(pair[0], command, key), as_string(pair[1], command, key));
  }
  return pairs;
}

CommandRegistry::CommandRegistry(WorkerPool& pool) : pool_(pool) {}

void CommandRegistry::add(std::string name, CommandHandler handler) {
  // Adding a known name replaces its handler in place, so names stay unique and keep the order in
  // which they were first added.
  for (auto& [n, h] : handlers_) {
    if (n == name) {
      h = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(std::move(name), std::move(handler));
}

bool CommandRegistry::has(std::string_view name) const {
  for (const auto& entry : handlers_) {
    if (entry.first == name) return true;
  }
  return false;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& entry : handlers_) out.push_back(entry.first);
  return out;
}

void CommandRegistry::invoke(std::string_view name, const json::value& args, CommandDone done) {
  CommandHandler handler;
  for (const auto& entry : handlers_) {
    // The handler is copied, so a queued job keeps the one it was given even if add replaces it
    // later.
    if (entry.first == name) handler = entry.second;
  }
  if (!handler) {
    // This answer comes on the calling thread, before invoke returns; handlers answer from the
    // pool's job or later.
    done(CommandResult::failure("Command " + std::string(name) + " not found"));
    return;
  }
  // `done` must run exactly once, even when a handler both answers and throws.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of once share the flag through the pointer. exchange returns the old value, so only the
  // first call sees false and gets through; an answer followed by a throw sends just the answer.
  CommandDone once = [answered, done = std::move(done)](CommandResult r) {
    if (!answered->exchange(true)) done(std::move(r));
  };
  // The job gets its own copy because args may be gone by the time it runs. Anything but an object
  // becomes {}, so a handler then reports the missing key.
  json::object object = args.is_object() ? args.get_object() : json::object();
  pool_.post(
      [handler = std::move(handler), object = std::move(object), once = std::move(once)]() mutable {
        try {
          handler(object, once);
        } catch (const std::exception& e) {
          once(CommandResult::failure(e.what()));
        } catch (...) {
          once(CommandResult::failure("command failed"));
        }
      });
}

}  // namespace orvanta
