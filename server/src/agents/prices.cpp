/*
 * Turns a JSON price list into lookup tables and computes what a call costs. The built-in list
 * goes through the same strict parse as any other text, so a malformed entry throws instead of
 * yielding a wrong price. Lookups then fall from provider to model to the default price.
 */
#include "agents/prices.h"

#include <boost/json.hpp>
#include <stdexcept>

namespace orvanta::agents {

// The extern is needed: a const at namespace scope would otherwise be local to this source file.
extern const std::string_view kModelPricesJson;

namespace json = boost::json;

namespace {

double amount(const json::object& o, std::string_view key, const std::string& where) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number() || v->to_number<double>() < 0) {
    throw std::invalid_argument("model prices: " + where + "." + std::string(key) +
                                " must be a non-negative number");
  }
  return v->to_number<double>();
}

ModelPrice read_price(const json::value* v, const std::string& where) {
  if (!v || !v->is_object())
    throw std::invalid_argument("model prices: " + where + " must be an object");
  return {amount(v->get_object(), "input", where), amount(v->get_object(), "output", where)};
}

// A missing map is allowed and leaves out as it was, while a wrong type throws.
void read_map(const json::object& root, std::string_view key,
              std::map<std::string, ModelPrice, std::less<>>& out) {
  const auto* v = root.if_contains(key);
  if (!v) return;
  if (!v->is_object())
    throw std::invalid_argument("model prices: " + std::string(key) + " must be an object");
  for (const auto& [name, price] : v->get_object()) {
    out[std::string(name)] = read_price(&price, std::string(key) + "." + std::string(name));
  }
}

}  // namespace

PriceTable PriceTable::parse(std::string_view text) {
  boost::system::error_code ec;
  const auto root = json::parse(text, ec);
  if (ec || !root.is_object()) throw std::invalid_argument("model prices: not a JSON object");
  const auto& o = root.get_object();
  PriceTable t;
  t.default_ = read_price(o.if_contains("default"), "default");
  t.gateway_request_yuan_ = amount(o, "gateway_request_yuan", "root");
  read_map(o, "models", t.models_);
  read_map(o, "providers", t.providers_);
  return t;
}

const PriceTable& PriceTable::builtin() {
  // Parsed on the first call and shared afterwards. If parsing throws, the next call tries again.
  static const PriceTable table = parse(kModelPricesJson);
  return table;
}

// The provider wins over the model, so a model's own price has no effect once its provider is
// listed.
ModelPrice PriceTable::price(const std::string& provider, const std::string& model) const {
  if (auto it = providers_.find(provider); it != providers_.end()) return it->second;
  if (auto it = models_.find(model); it != models_.end()) return it->second;
  return default_;
}

// Prices are per million tokens: 1000 input tokens at 2 and 500 output tokens at 8 cost (2000 +
// 4000) / 1e6 = 0.006.
double PriceTable::cost_yuan(const std::string& provider, const std::string& model,
                             const Usage& usage) const {
  const auto p = price(provider, model);
  return (static_cast<double>(usage.input_tokens) * p.input +
          static_cast<double>(usage.output_tokens) * p.output) /
         1e6;
}

}  // namespace orvanta::agents
