#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/shared_flag.h"
#include "common/stamped_host_intent.h"
#include "skin/native_skin_source_records.h"

namespace Tesselink::Linux {

struct PreparedNativeSkinGeneration;
struct NativeHostPresentation;

// One display output as a role sees it: `key` names the output, `revision` is the
// backend's display generation and `depth` its 32-bit value.
using NativeSurfaceTarget = NativeSkinDisplayIdentity;

// Whether a backend's display target can be staged and shown on: a key of at most
// kMaxDisplayKeyBytes, a usable scale and non-zero revision and epoch.
[[nodiscard]] bool display_target_valid(const NativeSurfaceTarget& target);

// What a preparation was made for and resolved to. In a publication `dark` is the
// appearance menus and panels are opened with.
struct NativeSkinSurfaceSet {
    std::string selection_name;
    bool dark = false;
    std::string variant_name;
    NativeSurfaceTarget candidate;
    NativeSurfaceTarget toolbar;

    friend bool operator==(const NativeSkinSurfaceSet&, const NativeSkinSurfaceSet&) = default;
};

// The roles of a publication's two surfaces.
namespace SurfaceRole {
inline constexpr std::uint32_t kCandidate = 0;
inline constexpr std::uint32_t kToolbar = 1;
}  // namespace SurfaceRole

// One skin generation as the controller hands it to the display backend. Never changed
// once handed out: a change makes a new publication.
struct HostSkinPublication {
    std::uint64_t generation = 0;
    std::uint64_t token = 0;  // the preparation token of the generation
    NativeSkinSurfaceSet surfaces;
    RoleTicket candidate_ticket;  // zero in a staged publication
    RoleTicket toolbar_ticket;
    std::shared_ptr<const PreparedNativeSkinGeneration> prepared;
    std::shared_ptr<const NativeHostPresentation> presentation;
    NativeInputFrame frame;  // at creation; empty when the runtime had none
    NativeModeStatus mode_status;
    bool activated = false;
    std::uint64_t revision = 0;
    SharedFlag candidate_resource;  // the backend's; empty in a staged publication
    SharedFlag toolbar_resource;
};

// The one publication the backend draws from. The controller alone stores; the
// backend thread and the controller load. Any thread; a load always sees a whole
// publication.
class HostSkinPublicationStore {
public:
    [[nodiscard]] std::shared_ptr<const HostSkinPublication> load() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The old publication is released after the replacement, outside the lock.
    void store(std::shared_ptr<const HostSkinPublication> publication) {
        {
            std::lock_guard lock(mutex_);
            held_.swap(publication);
        }
    }

private:
    // Held only to copy or swap the pointer, never while a publication is built or freed.
    mutable std::mutex mutex_;
    std::shared_ptr<const HostSkinPublication> held_;
};

}  // namespace Tesselink::Linux
