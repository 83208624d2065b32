#pragma once
// One stored or outside record under the fuzzer: the strict text reader and the reader over a parsed value
// must agree, refuse only with the reader's messages, and what is written must read back to the same text.
// The records are checked in several translation units: one holding them all takes minutes to compile.
#include <string_view>

// The headers of every record the parts check.
#include "app/foreign_fill.hpp"
#include "assistant/records.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/position.hpp"
#include "bot/engine/reconcile.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/bars.hpp"
#include "bot/pinebot/records.hpp"
#include "bot/records.hpp"
#include "bot/strategy/backtest/records.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/key_check.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/providers/binance_records.hpp"
#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/klines.hpp"
#include "market/history.hpp"
#include "market/records.hpp"
#include "membership/records.hpp"
#include "risk/risk.hpp"
#include "riskview/whatif.hpp"
#include "signal/records.hpp"
#include "signal/veto.hpp"
#include "store/trades.hpp"
#include "telegram/records.hpp"
#include "tvlink/records.hpp"
#include "vault/credential.hpp"
#include "vault/credential_commands.hpp"
#include "vault/file.hpp"
#include "json/text.hpp"
#include "support.hpp"
#include "util/result.hpp"

namespace velmora::fuzz {

template <class T>
void check_record(std::string_view text, const Result<json::Value>& parsed) {
  auto from_text = json::read_text<T>(text);
  if (from_text) {
    const std::string written = json::write_text(*from_text);
    auto again = json::read_text<T>(written);
    fuzz::require(again.has_value(), "the written form is refused", again ? written : again.error());
    fuzz::require(json::write_text(*again) == written, "the written form reads back differently", written);
  } else {
    fuzz::require(fuzz::is_reader_message(from_text.error(), true), "not a reader message", from_text.error());
  }
  // Without duplicate members both roads see the same members and must answer alike.
  if (!parsed) return;
  auto from_value = json::Codec<T>::read(*parsed);
  if (!from_value)
    fuzz::require(fuzz::is_reader_message(from_value.error(), false), "not a reader message", from_value.error());
  fuzz::require(from_text.has_value() == from_value.has_value(), "text and value readers disagree",
                from_text ? from_value.error() : from_text.error());
  if (from_text) {
    fuzz::require(json::write_text(*from_text) == json::write_text(*from_value), "text and value readers differ");
  } else {
    fuzz::require(from_text.error().starts_with(from_value.error() + " at line "),
                  "text and value readers give other messages", from_text.error() + " / " + from_value.error());
  }
}

// Each part checks its share of the records.
void check_records_1(std::string_view text, const Result<json::Value>& parsed);
void check_records_2(std::string_view text, const Result<json::Value>& parsed);
void check_records_3(std::string_view text, const Result<json::Value>& parsed);
void check_records_4(std::string_view text, const Result<json::Value>& parsed);

}  // namespace velmora::fuzz
