#include "signal/records.hpp"

#include "json/text.hpp"

namespace velmora::signal {
namespace {

// The service's reply around an outcome.
struct OutcomeReply {
  OstrelOutcome data;
};

}  // namespace
}  // namespace velmora::signal

template <>
struct velmora::json::Codec<velmora::signal::OutcomeReply> : RecordCodec<velmora::signal::OutcomeReply> {
  static constexpr std::string_view kName = "OutcomeReply";
  static constexpr auto kFields = std::tuple{required("data", &velmora::signal::OutcomeReply::data)};
};

namespace velmora::signal {

Result<ManagementPlan> ManagementPlan::from_json(std::string_view text) {
  return json::read_text<ManagementPlan>(text);
}

std::string Signal::serialize(const std::vector<Signal>& signals) { return json::write_text(signals); }

Result<Signal> Signal::from_json(std::string_view text) { return json::read_text<Signal>(text); }

Result<OstrelOutcome> OstrelOutcome::from_json(std::string_view reply_text) {
  auto reply = json::read_text<OutcomeReply>(reply_text);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->data);
}

}  // namespace velmora::signal
