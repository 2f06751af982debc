// The owner's intake of "request.json" over arbitrary bytes, against a lease
// this process holds in a temporary lane. Placeholders in the input take the
// lease's real values, so seeds reach the end of the intake:
//   @ROOT@ @BOOT@ @DEV@ @INO@ @SHA@ @PID@ @START@ @STEADY@ @WALL@
//   @SESSION@ (the unscoped fingerprint) @ACCOUNT_SESSION@ (the scoped one)
// A record comes back only for a well-formed request, and the only exception
// is the one of a numeric member of the wrong type.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/lock_file.h"
#include "common/monotonic_clock.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/request_intake.h"
#include "fuzz/fuzz_files.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;

constexpr std::string_view kSession =
    R"({"version":1,"profile":{"zid":42},"cookieZ":"z","cookieT":"t"})";

struct Lane {
    FuzzDirectory directory{"owner-request-fuzz"};
    std::filesystem::path root = private_directory(directory.path);
    std::filesystem::path lane = root / kOwnerLaneDirectory;
    LockFile lock;
    PrivateCapture slot;

    Lane() {
        if (root.empty() || !ensure_private_directory(root, lane) ||
            !lock.try_acquire((lane / kSlotLockFile).string())) {
            std::abort();
        }
        slot = capture_private_file(root, lane / kSlotLockFile, kMaxSlotLockBytes);
        if (!slot.ok) std::abort();
        // An account signed in, so scoped requests can be accepted too.
        std::filesystem::create_directories(root / "config");
        const std::string session = directory.write("config/account_session.json", kSession);
        if (::chmod(session.c_str(), 0600) != 0) std::abort();
    }
};

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Lane lane;
    std::string text(reinterpret_cast<const char*>(data), size);
    replace_all(text, "@ROOT@", lane.root.string());
    replace_all(text, "@BOOT@", boot_identity());
    replace_all(text, "@DEV@", std::to_string(lane.slot.stamp.device));
    replace_all(text, "@INO@", std::to_string(lane.slot.stamp.inode));
    replace_all(text, "@SHA@", hex_digest(lane.slot.content, DigestAlgorithm::sha256));
    replace_all(text, "@PID@", std::to_string(::getpid()));
    replace_all(text, "@START@", process_start_time(::getpid()));
    replace_all(text, "@STEADY@", std::to_string(monotonic_ms() + 60'000));
    replace_all(text, "@WALL@", std::to_string(wall_clock_ms() + 60'000));
    replace_all(text, "@SESSION@", session_fingerprint(lane.root));
    replace_all(text, "@ACCOUNT_SESSION@", hex_digest(kSession, DigestAlgorithm::sha256));

    // Written without a sync: the intake only needs a new private file.
    const std::string request = lane.directory.write(
        std::string(kOwnerLaneDirectory) + "/" + std::string(kRequestFile), text);
    if (::chmod(request.c_str(), 0600) != 0) std::abort();

    // The walk gives one answer however the file's reads cut it.
    {
        RequestMemberBudget budget;
        const std::string_view whole(text);
        // Cut the text as written: the placeholders change its length.
        const std::size_t cut = whole.empty() ? 0 : data[0] % whole.size();
        const bool fits = budget.feed(whole.substr(0, cut)) && budget.feed(whole.substr(cut));
        if (fits != request_members_fit(whole)) std::abort();
    }

    LaneIntake intake;
    intake.user_root = lane.root;
    intake.owner_dir = lane.lane;
    intake.engine_epoch = "fuzz-epoch";
    std::shared_ptr<RequestRecord> record;
    try {
        record = intake_request(intake);
    } catch (const LaneMemberError&) {
        return 0;
    }
    if (record) {
        if (!record->request || !request_is_well_formed(*record->request)) std::abort();
        if (record->request_nonce.size() != 32 || !is_safe_token(record->request_nonce, 32)) {
            std::abort();
        }
        if (!record->lease_valid()) std::abort();
    }
    return 0;
}
