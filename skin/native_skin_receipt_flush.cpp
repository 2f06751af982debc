// Reports of applied captures, and their flush: receipts for an outside
// client, or the menu choice saved into the preferences file.

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "common/lock_file.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_host_skin_source_impl.h"
#include "skin/native_skin_wake.h"
#include "skin/toolbar_settings_store.h"

namespace Tesselink::Linux {
namespace {

// The capture the report is about is still the source's current one.
bool still_current(const NativeSkinCaptureState& state,
                   const std::shared_ptr<std::atomic<bool>>& current_token,
                   std::uint64_t current_revision) {
    // Tokens are compared by address, so another capture's token does not match even while it
    // reads true. The null test goes first because the flag is read through the pointer.
    return state.capture_token && state.capture_token == current_token &&
           state.capture_token->load() && state.revision == current_revision;
}

// The applied skin is the chosen one, byte for byte what was captured, and
// the captured package file is still that version.
bool may_save(const SkinApplicationOutcome& outcome, const NativeMenuSkinSelection& selection) {
    // A capture that was only noted, without an application result, has nothing to save.
    if (!outcome.application) return false;
    const NativeSkinApplication& application = *outcome.application;
    if (!application.complete()) return false;
    if (!equal_ignoring_ascii_case(application.actual_guid, selection.requested_id)) return false;
    // Two empty values match as well: a skin without a package passes here and returns true below,
    // as there is no file to compare.
    if (application.actual_hash != outcome.package_digest) return false;
    if (outcome.package_digest.empty()) return true;
    if (application.skin_digest != outcome.package_digest || !outcome.package_revision) {
        return false;
    }
    // The file is looked at again now, because it may have been replaced or removed since the
    // capture.
    struct stat now {};
    if (::stat(outcome.package_revision->path.c_str(), &now) != 0) return false;
    return same_file_identity(now, outcome.package_revision->status);
}

// Whether the installed skins allow a save now; takes `lock` when the first
// installed-skin directory exists.
bool installed_skins_settled(const std::filesystem::path& directory, LockFile& lock) {
    struct stat status {};
    // A missing directory counts as settled and leaves the lock untaken; any other failure refuses
    // the save.
    if (::stat(directory.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) return false;
    if (!lock.acquire((directory / kSkinMutationLockName).string(), kSkinMutationLockStaleMs, 0)) {
        return false;
    }
    struct stat marker {};
    // Looked for only once the lock is held. lstat does not follow links, so even a dangling link
    // of this name counts as a marker, and an error other than ENOENT refuses the save.
    if (::lstat((directory / kSkinImportMarkerName).c_str(), &marker) == 0) return false;
    return errno == ENOENT;
}

}  // namespace

// Records a report without an application, which the flush turns into a failure receipt or, for a
// menu choice, into a refused save. It moves pending and package_digest out of state, but a stale
// capture returns before anything is moved.
void NativeHostSkinSource::note_applied_capture(NativeSkinCaptureState& state,
                                                std::string actual_guid, std::string error) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.source_mutex);
    if (!still_current(state, impl.capture_token, impl.revision.load())) return;
    SkinApplicationOutcome outcome;
    outcome.pending = std::move(state.pending);
    outcome.actual_guid = std::move(actual_guid);
    outcome.package_digest = std::move(state.package_digest);
    outcome.error = std::move(error);
    outcome.capture_token = state.capture_token;
    outcome.selection = state.selection;
    outcome.package_revision = state.package_revision;
    // Replaces a report not yet flushed, so only the latest one is written.
    impl.outcome = std::move(outcome);
}

void NativeHostSkinSource::note_application_result(const NativeSkinCaptureState& state,
                                                   NativeSkinApplication& application) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.source_mutex);
    if (!still_current(state, impl.capture_token, impl.revision.load())) return;
    // Without a menu choice the applied skin becomes current at once; with one, current_skin_id
    // waits until the flush has stored it.
    if (!state.selection) impl.current_skin_id = application.actual_guid;
    // Stamped before the copy below, so the outcome's application carries the token too.
    application.capture_token = state.capture_token;
    SkinApplicationOutcome outcome;
    outcome.pending = state.pending;
    outcome.application = application;
    outcome.package_digest = state.package_digest;
    outcome.capture_token = state.capture_token;
    outcome.selection = state.selection;
    outcome.package_revision = state.package_revision;
    impl.outcome = std::move(outcome);
}

// Takes the waiting report and settles it by one of two routes: a receipt when there is no menu
// selection, otherwise a save into the preferences. A failed save still ends the selection and
// makes the owner start over.
void NativeHostSkinSource::flush_receipts() noexcept {
    Impl& impl = *impl_;
    try {
        std::optional<SkinApplicationOutcome> taken;
        {
            std::lock_guard lock(impl.source_mutex);
            // Swapping the report out handles it once and keeps source_mutex free during the file
            // work.
            taken.swap(impl.outcome);
        }
        if (!taken) return;
        const SkinApplicationOutcome& outcome = *taken;

        if (!outcome.selection) {
            if (outcome.application) {
                (void)impl.receipts.write_success(outcome.pending, *outcome.application);
            } else {
                (void)impl.receipts.write_failure(outcome.pending, outcome.actual_guid,
                                                  outcome.package_digest, outcome.error,
                                                  outcome.capture_token);
            }
            return;
        }

        const NativeMenuSkinSelection& selection = *outcome.selection;
        // Taken before source_mutex and held to the end; code that needs both must keep this order
        // to avoid a deadlock.
        std::lock_guard selection_lock(impl.selection_mutex);
        {
            std::lock_guard lock(impl.source_mutex);
            // A replaced selection or an expired capture ends here without touching the selection
            // now pending.
            if (impl.pending_selection != outcome.selection || !outcome.capture_token ||
                !outcome.capture_token->load()) {
                return;
            }
        }

        // Declared before the save so that it is released only after the
        // selection has been settled below.
        LockFile mutation_lock;
        // Stays false when the check, the installed skins or the store refuses, and all three then
        // take the same path below.
        bool saved = false;
        if (may_save(outcome, selection)) {
            const bool settled = outcome.package_digest.empty() || impl.directories.empty() ||
                                 installed_skins_settled(impl.directories.front(), mutation_lock);
            if (settled) {
                // The check is passed along too, so that the store can repeat it against the
                // package file as it is then.
                saved = store_skin_guid(impl.preferences_path, selection.requested_id,
                                        selection.persisted_id, [&] {
                                            return may_save(outcome, selection);
                                        }) == ToolbarStoreStatus::stored;
            }
        }

        {
            std::lock_guard lock(impl.source_mutex);
            // Compared again because source_mutex was free during the save; a different selection
            // stays pending.
            if (impl.pending_selection == outcome.selection) impl.pending_selection.reset();
            if (saved) impl.current_skin_id = selection.requested_id;
        }
        if (!saved) {
            {
                std::lock_guard lock(impl.source_mutex);
                impl.expire_current_token();
                // The new revision makes still_current refuse further reports on the failed
                // capture.
                impl.revision.fetch_add(1);
            }
            (void)impl.owner_wake->wake();
        }
    } catch (...) {
        // The report is lost; the next capture follows the files again.
    }
}

}  // namespace Tesselink::Linux
