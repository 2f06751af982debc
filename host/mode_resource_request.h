#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/hex128.h"
#include "engine/native_mode_resource_source.h"

namespace Tesselink::Linux {

// The one mode-resource request that may be outstanding and the resources prepared for
// it. A request names the input context and session it was made in, so that resources
// prepared for another context are not applied to this one. Loop thread only.
class ModeResourceRequest {
public:
    struct Record {
        std::uint64_t sequence = 0;  // 0: no request
        std::uint64_t input_epoch = 0;
        Id128 context_id;
        std::uint64_t session_counter = 0;
        std::int32_t kind = 0;  // 0 current, 1 pinyin, 2 double pinyin, 3 wubi
        // A toggle whose scheme waits for these resources, in the context it was made in.
        bool same_context = false;
        // The settings file changed: every mode and option is read anew.
        bool full_refresh = false;

        friend bool operator==(const Record&, const Record&) = default;
    };

    // The outstanding request; empty when none.
    [[nodiscard]] std::optional<Record> pending() const;
    // The last request made, also once it is no longer outstanding (sequence 0).
    [[nodiscard]] const Record& record() const { return record_; }

    // `record` becomes the outstanding request; what was prepared for the last one goes.
    void start(const Record& record);
    // The requester did not take the request: nothing is outstanding.
    void refused() { record_.sequence = 0; }
    // Nothing is outstanding and nothing prepared is kept.
    void drop();
    // The request stands for the input of `epoch`.
    void made_for_epoch(std::uint64_t epoch) { record_.input_epoch = epoch; }
    // The toggle the request stood in for is live.
    void same_context_settled() { record_.same_context = false; }

    // `sequence` names the outstanding request.
    [[nodiscard]] bool matches(std::uint64_t sequence) const {
        return sequence != 0 && sequence == record_.sequence;
    }
    // The resources prepared for the outstanding request, kept until it is applied or
    // dropped.
    void prepared_ready(std::shared_ptr<const NativeModePreparation> prepared) {
        prepared_ = std::move(prepared);
    }
    [[nodiscard]] const std::shared_ptr<const NativeModePreparation>& prepared() const {
        return prepared_;
    }

private:
    Record record_;
    std::shared_ptr<const NativeModePreparation> prepared_;
};

}  // namespace Tesselink::Linux
