#include "host/host_mode_services.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/stderr_line.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kTradInput = "InitTradInput";
constexpr std::string_view kInputMode = "input mode";
constexpr std::string_view kFullWidthSymbol = "InitFullWidthSymbol";
constexpr std::string_view kEnglishSymbols = "UseEngSymbolUnderChi";

// Keeps the save's answer for the runtime and says when it was not queued.
bool reported(bool queued, std::string_view setting) {
    if (!queued) write_stderr_line(mode_save_unavailable_message(setting));
    return queued;
}

}  // namespace

HostModeServices::HostModeServices(const NativeModeResourcePaths& paths,
                                   const std::function<bool(std::function<void()>)>& post,
                                   std::function<void()> saved, std::function<void()> prepared)
    : persistence_(paths.configuration_file, post, std::move(saved)),
      resources_(paths, post, std::move(prepared)) {}

HostModeServices::~HostModeServices() = default;

void HostModeServices::fill(NativeHostRuntime::Options& options) {
    options.request_mode_resources = [this](std::uint64_t sequence, std::int32_t kind) {
        return resources_.request(sequence, kind);
    };
    options.save_input_mode = [this](std::uint64_t sequence, InputModeCycleState state) {
        return reported(persistence_.publish_input_mode(sequence, state), kInputMode);
    };
    options.save_full_width_symbols = [this](std::uint64_t sequence, bool value) {
        return reported(persistence_.publish_full_width_symbol(sequence, value), kFullWidthSymbol);
    };
    // The runtime hands the traditional flag; the file stores the simplified one.
    options.save_traditional_output = [this](std::uint64_t sequence, bool traditional) {
        return reported(persistence_.publish_trad_input(sequence, !traditional), kTradInput);
    };
    options.save_english_punctuation = [this](std::uint64_t sequence, bool value) {
        return reported(persistence_.publish_english_symbols(sequence, value), kEnglishSymbols);
    };
}

void HostModeServices::apply_results(INativeHostModePort& runtime) {
    if (auto prepared = resources_.take_prepared())
        (void)runtime.apply_mode_preparation(prepared->first, std::move(prepared->second));

    const auto outcome = persistence_.take_outcomes();
    if (!outcome) return;
    const auto settle = [](bool reported_now, bool ok, std::string_view setting) {
        if (reported_now && !ok) write_stderr_line(mode_save_failed_message(setting));
    };
    settle(
        runtime.acknowledge_trad_input_save(outcome->trad_input_sequence, outcome->trad_input_ok),
        outcome->trad_input_ok, kTradInput);
    settle(
        runtime.acknowledge_input_mode_save(outcome->input_mode_sequence, outcome->input_mode_ok),
        outcome->input_mode_ok, kInputMode);
    settle(runtime.acknowledge_full_width_save(outcome->full_width_symbol_sequence,
                                               outcome->full_width_symbol_ok),
           outcome->full_width_symbol_ok, kFullWidthSymbol);
    settle(runtime.acknowledge_english_symbols_save(outcome->english_symbols_sequence,
                                                    outcome->english_symbols_ok),
           outcome->english_symbols_ok, kEnglishSymbols);
}

}  // namespace Tesselink::Linux
