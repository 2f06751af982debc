#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "skin/native_skin_application.h"
#include "skin/native_skin_source_records.h"
#include "skin/skin_application_receipts.h"
#include "skin/skin_package_capture.h"

namespace Tesselink::Linux {

// Held in the first installed-skin directory by every program that changes the
// installed skins; a menu choice of a package is saved only under it.
inline constexpr char kSkinMutationLockName[] = "Tesselink-skin-install.ini.skin-mutation.lock";
inline constexpr std::int64_t kSkinMutationLockStaleMs = 30000;
// Present while another program imports a skin; never created or removed here.
inline constexpr char kSkinImportMarkerName[] = ".skin-import-transaction.json";

// How the controller reports one applied (or failed) capture; the skin source
// keeps the latest one until the preparation worker flushes it.
struct SkinApplicationOutcome {
    PendingSkinApplications pending;
    std::optional<NativeSkinApplication> application;  // present when it succeeded
    std::string actual_guid;                           // failure: the skin really shown
    std::string package_digest;                        // the capture's digest
    std::string error;                                 // failure: the controller's text
    std::shared_ptr<std::atomic<bool>> capture_token;
    std::shared_ptr<const NativeMenuSkinSelection> selection;
    std::shared_ptr<NativeHostPackageRevision> package_revision;
};

}  // namespace Tesselink::Linux
