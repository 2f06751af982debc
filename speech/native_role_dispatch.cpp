#include "speech/native_role_dispatch.h"

#include <mutex>
#include <utility>

namespace Tesselink::Linux::Asr {

// Read from any thread, dropped on the owner thread: a short lock keeps both safe,
// and a task that outlives a reset finds the ports gone even while a snapshot call
// on another thread still holds them.
struct NativeRoleDispatch::Holder {
    std::mutex mutex;
    std::shared_ptr<const Ports> ports;  // guarded by mutex; null after reset

    std::shared_ptr<const Ports> get() {
        const std::lock_guard lock(mutex);
        return ports;
    }
};

NativeRoleDispatch::NativeRoleDispatch(Ports ports) : holder_(std::make_shared<Holder>()) {
    holder_->ports = std::make_shared<const Ports>(std::move(ports));
}

NativeRoleDispatch::~NativeRoleDispatch() {
    reset();
}

bool NativeRoleDispatch::snapshot(OfflineSnapshot snapshot) {
    const auto ports = holder_->get();
    if (!ports || !ports->post) return false;
    return ports->post([weak = std::weak_ptr<Holder>(holder_), snapshot = std::move(snapshot)] {
        const auto holder = weak.lock();
        if (!holder) return;
        const auto ports = holder->get();
        if (!ports || !ports->stamp || !ports->present) return;
        const Stamp current = ports->stamp();
        if (current.round == 0 || current.round != snapshot.id) return;
        ports->present(snapshot, current);
    });
}

void NativeRoleDispatch::apply(const Tesselink::Asr::SpeechPresentationAction& action) {
    const auto ports = holder_->get();
    if (!ports || !ports->stamp || !ports->gesture) return;
    const Stamp current = ports->stamp();
    if (current.generation == 0 || current.generation != action.generation) return;
    if (ports->held_stamp) {
        if (const auto held = ports->held_stamp()) {
            if (*held != Stamp{action.generation, action.round}) return;
            if (action.copy) {
                if (ports->retry_copy) ports->retry_copy();
            } else {
                ports->gesture(action.cancel);
            }
            return;
        }
    }
    if (action.copy) return;
    if (action.round == 0 || action.round == current.round) ports->gesture(action.cancel);
}

void NativeRoleDispatch::reset() {
    std::shared_ptr<const Ports> dropped;
    const std::lock_guard lock(holder_->mutex);
    dropped = std::move(holder_->ports);
}

}  // namespace Tesselink::Linux::Asr
