#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/input_mode_cycle_state.h"

namespace Tesselink::Linux {

// What the runtime reports when a mode could not be stored; `setting` is one
// of "InitTradInput", "input mode", "InitFullWidthSymbol", "UseEngSymbolUnderChi".
[[nodiscard]] std::string mode_save_unavailable_message(std::string_view setting);
[[nodiscard]] std::string mode_save_failed_message(std::string_view setting);

// Stores the live input mode in the preferences file ("Base/InitTradInput",
// "Base/InputMethodType" with "Base/PinyinType", "Base/InitFullWidthSymbol",
// "Base/UseEngSymbolUnderChi") on the serial worker. Wishes are numbered by
// one counter of the runtime; only the newest wish of each setting is kept and
// at most one write runs, so changes made during a write are coalesced into
// one more write. Each write is a read-modify-write of the whole file under
// "<file>.lock", through a temporary file and rename, that gives up rather than
// overwrite a file another program changed; every other line stays byte for
// byte. Construction, the publishes, take_outcomes and destruction belong to
// the loop thread.
class NativeInitTradInputPublisher {
public:
    // Queues a task on the serial worker; false when refused.
    using Post = std::function<bool(std::function<void()>)>;

    struct Request {
        std::uint64_t sequence = 0;
        std::uint64_t trad_input_sequence = 0;  // 0: no such wish
        std::uint64_t input_mode_sequence = 0;
        std::optional<bool> trad_input;  // simplified_output of the engine configuration
        std::optional<InputModeCycleState> input_mode;
        std::optional<bool> full_width_symbol;
        std::optional<bool> english_symbols;
        std::uint64_t full_width_symbol_sequence = 0;
        std::uint64_t english_symbols_sequence = 0;
    };

    // What the writes achieved since the loop last looked.
    struct Outcome {
        std::uint64_t sequence = 0;  // of the request last written
        bool ok = false;
        std::uint64_t trad_input_sequence = 0;  // newest request that carried it
        std::uint64_t input_mode_sequence = 0;
        bool trad_input_ok = false;
        bool input_mode_ok = false;
        std::uint64_t full_width_symbol_sequence = 0;
        std::uint64_t english_symbols_sequence = 0;
        bool full_width_symbol_ok = false;
        bool english_symbols_ok = false;

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // `completed` is called on the worker thread, with the publisher's mutex
    // held, after every finished write; it must only queue work (the host
    // posts kModeWakeLine through a NativeWakeLine). `between_read_and_rename`,
    // when set, runs on the worker thread in every write after the file was
    // read and its replacement written, just before the check that the file is
    // still what was read; tests use it to change the file at that moment.
    NativeInitTradInputPublisher(std::filesystem::path configuration_file, Post post,
                                 std::function<void()> completed,
                                 std::function<void()> between_read_and_rename = {});
    // Does not wait: a running write skips its rename and delivers nothing.
    ~NativeInitTradInputPublisher();
    NativeInitTradInputPublisher(const NativeInitTradInputPublisher&) = delete;
    NativeInitTradInputPublisher& operator=(const NativeInitTradInputPublisher&) = delete;

    // True when the wishes were accepted (a write is posted or will follow the
    // running one). Refused without a trace: sequence 0 or not above every
    // earlier one, no post. Refused by post: false, the wishes stay for the
    // next accepted publish.
    [[nodiscard]] bool enqueue(std::uint64_t sequence, std::optional<bool> trad_input,
                               std::optional<InputModeCycleState> input_mode,
                               std::optional<bool> full_width_symbol,
                               std::optional<bool> english_symbols);
    [[nodiscard]] bool publish_trad_input(std::uint64_t sequence, bool simplified_output);
    // Only the pairs (0, 0), (0, 1) and (1, 0); others are refused untouched.
    [[nodiscard]] bool publish_input_mode(std::uint64_t sequence, InputModeCycleState state);
    [[nodiscard]] bool publish_full_width_symbol(std::uint64_t sequence, bool full_width);
    [[nodiscard]] bool publish_english_symbols(std::uint64_t sequence, bool english_symbols);

    [[nodiscard]] std::optional<Outcome> take_outcomes();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Writes "Base/InitTradInput" alone, now, on the caller's thread, with the
// same file rules. True when the file was replaced. `between_read_and_rename`
// as for the publisher.
[[nodiscard]] bool persist_native_init_trad_input(
    const std::filesystem::path& configuration_file, bool simplified_output,
    const std::function<void()>& between_read_and_rename = {});

}  // namespace Tesselink::Linux
