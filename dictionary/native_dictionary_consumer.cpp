#include "dictionary/native_dictionary_consumer.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/file_capture.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_store.h"

namespace Tesselink::Linux {

namespace {

namespace fs = std::filesystem;
namespace Store = DictionaryStorage;

using Prepared = std::shared_ptr<const NativeDictionaryPrepared>;

std::string_view result_word(EngineSystemDictionaryApplyStatus status) {
    switch (status) {
        case EngineSystemDictionaryApplyStatus::applied:
            return Store::kResultApplied;
        case EngineSystemDictionaryApplyStatus::already_applied:
            return Store::kResultAlreadyApplied;
        case EngineSystemDictionaryApplyStatus::failed_previous_kept:
            return Store::kResultFailedKeepPrevious;
        default:
            return Store::kResultFailedEngineReinitialized;
    }
}

}  // namespace

struct NativeDictionaryConsumer::State : std::enable_shared_from_this<State> {
    struct Acknowledgement {
        Prepared prepared;
        std::string actual_generation;
        std::string result;
    };

    State(fs::path directory_in, std::string epoch, Post post_in, PostDelayed post_delayed_in,
          std::function<void()> wake_in, std::chrono::milliseconds period_in)
        : directory(std::move(directory_in)),
          pin_root(directory / "consumer_pins" / epoch),
          consumer_id(consumer_id_for(::getpid())),
          engine_epoch(std::move(epoch)),
          post(std::move(post_in)),
          post_delayed(std::move(post_delayed_in)),
          wake(std::move(wake_in)),
          period(period_in) {}

    // Fixed at construction.
    const fs::path directory;
    const fs::path pin_root;
    const std::string consumer_id;
    const std::string engine_epoch;
    const Post post;
    const PostDelayed post_delayed;
    const std::function<void()> wake;
    const std::chrono::milliseconds period;
    PostDelayed post_after_change;  // may be empty

    // Either thread.
    std::atomic<bool> stopping{false};
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Guarded by mutex: what the owner's thread takes and gives back.
    mutable std::mutex mutex;
    Prepared pending;
    std::optional<Acknowledgement> acknowledgement;

    // Executor thread only.
    std::string actual_generation{Store::kBaselineGeneration};
    std::string previous_generation;
    std::map<std::string, std::shared_ptr<NativeDictionaryPrepared>> prepared_by_generation;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> current_flags;
    FileCapture::Stamp desired_stamp;
    FileCapture::Stamp desired_previous_stamp;
    bool stamps_valid = false;
    bool halted = false;
    bool lease_written = false;

    void tick();
    void publish_acknowledgement();
    void release();
    void prepare(const Store::Generation& generation);
    void collect_pins();
    void reschedule();
    [[nodiscard]] bool quiet() const;
};

void NativeDictionaryConsumer::State::release() {
    Store::release_consumer_pins(directory, consumer_id, engine_epoch);
    std::error_code ignored;
    fs::remove_all(pin_root, ignored);
    {
        const std::lock_guard lock(mutex);
        pending.reset();
        acknowledgement.reset();
    }
    prepared_by_generation.clear();
    current_flags.clear();
}

void NativeDictionaryConsumer::State::publish_acknowledgement() {
    std::optional<Acknowledgement> answer;
    {
        const std::lock_guard lock(mutex);
        answer = acknowledgement;
    }
    if (!answer) return;
    if (answer->actual_generation.empty()) {
        // The engine runs nothing we can name: stay out of its way for this run.
        halted = true;
        return;
    }
    if (previous_generation.empty()) previous_generation = actual_generation;
    actual_generation = answer->actual_generation;
    if (!Store::write_consumer_applied(directory, consumer_id, engine_epoch,
                                       answer->prepared->generation, actual_generation,
                                       answer->result))
        return;
    const std::lock_guard lock(mutex);
    if (acknowledgement && acknowledgement->prepared == answer->prepared) {
        acknowledgement.reset();
        previous_generation.clear();
    }
    // A later preparation of the same generation may have replaced the answered
    // offer while the answer was on its way; the engine runs it now, so it is moot.
    if (pending && pending->generation == actual_generation) pending.reset();
    if (pending) wake();
}

void NativeDictionaryConsumer::State::prepare(const Store::Generation& generation) {
    const std::string& id = generation.generation;
    const fs::path directory_of_pins = pin_root / id;
    const fs::path primary_pin = directory_of_pins / Store::kPrimaryFileName;
    const fs::path companion_pin = directory_of_pins / Store::kCompanionFileName;
    if (!path_is_within(directory, primary_pin) || !path_is_within(directory, companion_pin))
        throw std::runtime_error("unsafe consumer pin");
    fs::create_directories(directory_of_pins);
    for (const auto& [source, pin] : {std::pair{&generation.primary.file, &primary_pin},
                                      std::pair{&generation.companion.file, &companion_pin}}) {
        // An existing pin is kept: the engine may have it open.
        if (!fs::exists(fs::symlink_status(*pin))) fs::create_hard_link(*source, *pin);
    }
    if (!generation.primary.matches(primary_pin, &stopping) ||
        !generation.companion.matches(companion_pin, &stopping))
        throw std::runtime_error("changed consumer pin");

    auto current = std::make_shared<std::atomic<bool>>(true);
    auto prepared = std::make_shared<NativeDictionaryPrepared>(
        NativeDictionaryPrepared{id, generation.primary, generation.companion, current, alive});
    prepared->primary.file = primary_pin;
    prepared->companion.file = companion_pin;
    current_flags[id] = current;
    prepared_by_generation[id] = prepared;
    (void)Store::write_consumer_applied(directory, consumer_id, engine_epoch, id, actual_generation,
                                        Store::kResultBusy);
    {
        const std::lock_guard lock(mutex);
        pending = prepared;
    }
    wake();
}

void NativeDictionaryConsumer::State::collect_pins() {
    for (auto it = prepared_by_generation.begin(); it != prepared_by_generation.end();) {
        const std::string& id = it->first;
        if (id == actual_generation || id == previous_generation || it->second.use_count() != 1) {
            ++it;
            continue;
        }
        std::error_code ignored;
        fs::remove_all(pin_root / id, ignored);
        current_flags.erase(id);
        it = prepared_by_generation.erase(it);
    }
}

// Only a change of the selection can give the next tick work: no write to
// retry, no answer to record and no pin that the engine may still let go of.
bool NativeDictionaryConsumer::State::quiet() const {
    if (!lease_written || (!stamps_valid && !halted)) return false;
    for (const auto& [id, prepared] : prepared_by_generation) {
        if (id != actual_generation && id != previous_generation && prepared.use_count() != 1)
            return false;
    }
    const std::lock_guard lock(mutex);
    return !acknowledgement;
}

void NativeDictionaryConsumer::State::reschedule() {
    auto self = shared_from_this();
    const PostDelayed& next = post_after_change && quiet() ? post_after_change : post_delayed;
    if (!next(period, [self] { self->tick(); })) stopping = true;
}

void NativeDictionaryConsumer::State::tick() {
    if (stopping) {
        release();
        return;
    }
    try {
        lease_written = Store::write_consumer_lease(directory, consumer_id, engine_epoch);
        if (!lease_written) {
            reschedule();
            return;
        }
        publish_acknowledgement();
        const FileCapture::Stamp desired = FileCapture::stamp_of(directory / Store::kDesiredFile);
        const FileCapture::Stamp previous =
            FileCapture::stamp_of(directory / Store::kDesiredPreviousFile);
        bool answer_waiting = false;
        {
            const std::lock_guard lock(mutex);
            answer_waiting = acknowledgement.has_value();
        }
        if (halted) {
            reschedule();
            return;
        }
        const bool unchanged =
            stamps_valid && desired == desired_stamp && previous == desired_previous_stamp;
        if (!answer_waiting && !unchanged) {
            for (auto& [id, flag] : current_flags) flag->store(false);
            {
                const std::lock_guard lock(mutex);
                pending.reset();
            }
            const auto generation = Store::desired_generation(directory, &stopping);
            if (generation && !stopping && generation->generation != actual_generation)
                prepare(*generation);
            desired_stamp = desired;
            desired_previous_stamp = previous;
            stamps_valid = true;
            if (halted) {
                reschedule();
                return;
            }
        }
        collect_pins();
    } catch (const std::exception&) {
        // Read the selection again next time; the fault may have passed.
        stamps_valid = false;
    }
    reschedule();
}

std::vector<fs::path> NativeDictionaryConsumer::watched_directories(const fs::path& data_root) {
    return {(data_root / "system_dictionary" / Store::kDesiredFile).parent_path()};
}

std::string NativeDictionaryConsumer::consumer_id_for(long process_id) {
    return "linux-host-" + std::to_string(process_id);
}

NativeDictionaryConsumer::NativeDictionaryConsumer(fs::path data_root, std::string engine_epoch,
                                                   Post post, PostDelayed post_delayed,
                                                   std::function<void()> wake,
                                                   std::chrono::milliseconds period,
                                                   PostDelayed post_after_change)
    : state_(std::make_shared<State>(std::move(data_root) / "system_dictionary",
                                     std::move(engine_epoch), std::move(post),
                                     std::move(post_delayed), std::move(wake), period)) {
    state_->post_after_change = std::move(post_after_change);
    auto state = state_;
    if (!state_->post([state] { state->tick(); })) state_->stopping = true;
}

NativeDictionaryConsumer::~NativeDictionaryConsumer() {
    state_->stopping.exchange(true);
    state_->alive->exchange(false);
    auto state = state_;
    (void)state_->post([state] { state->release(); });
}

std::shared_ptr<const NativeDictionaryPrepared> NativeDictionaryConsumer::pending() const {
    const std::lock_guard lock(state_->mutex);
    if (state_->acknowledgement || !state_->pending || !state_->pending->usable()) return {};
    return state_->pending;
}

void NativeDictionaryConsumer::acknowledge(
    const std::shared_ptr<const NativeDictionaryPrepared>& prepared,
    EngineSystemDictionaryApplyStatus status, const std::string& actual_generation) {
    if (!prepared || status == EngineSystemDictionaryApplyStatus::busy ||
        status == EngineSystemDictionaryApplyStatus::invalid)
        return;
    {
        const std::lock_guard lock(state_->mutex);
        state_->acknowledgement =
            State::Acknowledgement{prepared, actual_generation, std::string(result_word(status))};
        if (state_->pending == prepared) state_->pending.reset();
    }
    auto state = state_;
    (void)state_->post([state] {
        if (!state->stopping) state->publish_acknowledgement();
    });
}

}  // namespace Tesselink::Linux
