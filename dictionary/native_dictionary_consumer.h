#pragma once

// The host's side of the shared system dictionary. Watches the selection of
// data root / "system_dictionary", pins the selected generation's two files
// with hard links under "consumer_pins/<engine epoch>", checks them and offers
// them as a NativeDictionaryPrepared; records the engine's answer in its
// applied record and refreshes its lease every period, or, with a
// `post_after_change`, on the first tick after the selection changed while
// nothing else is in hand.
//
// All file work runs as tasks on the executors handed in; the owner's thread
// calls only pending, acknowledge and the destructor. Writes nothing to
// stderr. The State lives on in queued tasks after destruction.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary_records.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux {

class NativeDictionaryConsumer {
public:
    using Post = std::function<bool(std::function<void()>)>;
    using PostDelayed = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds kDefaultPeriod{1000};

    // post and post_delayed must run their tasks one at a time on one thread;
    // wake is called from that thread, must be short and must not call back.
    // When `post_after_change` is set (a post-after on the same thread that
    // holds its task until data root / "system_dictionary/snapshots" changes),
    // a tick with nothing in hand (the lease written, the selection read, no
    // answer to record, no old pin still held) is posted through it instead.
    NativeDictionaryConsumer(std::filesystem::path data_root, std::string engine_epoch, Post post,
                             PostDelayed post_delayed, std::function<void()> wake,
                             std::chrono::milliseconds period = kDefaultPeriod,
                             PostDelayed post_after_change = {});
    ~NativeDictionaryConsumer();
    NativeDictionaryConsumer(const NativeDictionaryConsumer&) = delete;
    NativeDictionaryConsumer& operator=(const NativeDictionaryConsumer&) = delete;

    // The generation to apply now, or empty.
    [[nodiscard]] std::shared_ptr<const NativeDictionaryPrepared> pending() const;

    // The engine's answer for `prepared`; busy and invalid are ignored, so
    // the generation stays pending. actual_generation is empty when the
    // engine runs none it can name.
    void acknowledge(const std::shared_ptr<const NativeDictionaryPrepared>& prepared,
                     EngineSystemDictionaryApplyStatus status,
                     const std::string& actual_generation);

    // The directories whose changes can give a tick something to do.
    [[nodiscard]] static std::vector<std::filesystem::path> watched_directories(
        const std::filesystem::path& data_root);

    // "linux-host-" and the process id.
    [[nodiscard]] static std::string consumer_id_for(long process_id);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux
