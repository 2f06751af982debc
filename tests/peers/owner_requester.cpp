// A requester of the user dictionary owner in a process of its own, for the
// lane tests: it takes the lane's "slot.lock" and, for every line on stdin,
// writes "request.json" from a well-formed template with the line's members
// put over it, then answers one line on stdout. It keeps the lock until
// stdin ends.
//
//   owner_requester DATA_ROOT
//   stdout: "locked PID" once, then "written NONCE" or "error WHAT" per line.
//
// A line is a JSON object. Its members replace the template's, except:
//   "$slot_content": string   rewrites "slot.lock" first (same file)
//   "$remove": [names]        drops those members
//   "$text_sizes": [n...]     sets the text of entry i to n bytes of "a"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/lock_file.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/request_intake.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
namespace fs = std::filesystem;

void answer(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool rewrite_slot(const fs::path& slot, const std::string& content) {
    const int fd = ::open(slot.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

nlohmann::json request_template(const fs::path& root, const PrivateCapture& lock) {
    const std::int64_t ahead = 60'000;
    return {
        {"account_scope", ""},
        {"action", "snapshot"},
        {"boot", boot_identity()},
        {"engine_epoch", ""},
        {"entries", nlohmann::json::array()},
        {"expires_monotonic_ms", steady_ms() + ahead},
        {"expires_wall_ms", wall_clock_ms() + ahead},
        {"kind", kRequestKind},
        {"lease_device", lock.stamp.device},
        {"lease_inode", lock.stamp.inode},
        {"lease_pid", ::getpid()},
        {"lease_process_start", process_start_time(::getpid())},
        {"lease_sha256", hex_digest(lock.content, DigestAlgorithm::sha256)},
        {"operation_id", "operation-1"},
        {"request_nonce", random_token()},
        {"schema_version", 1},
        {"session_fingerprint", session_fingerprint(root)},
        {"user_root", root.native()},
    };
}

std::string write_request(const fs::path& root, const fs::path& lane, const std::string& line) {
    const nlohmann::json edits = nlohmann::json::parse(line, nullptr, false);
    if (!edits.is_object()) return "error line";
    const fs::path slot = lane / kSlotLockFile;
    if (const auto content = edits.find("$slot_content"); content != edits.end()) {
        if (!content->is_string() || !rewrite_slot(slot, content->get<std::string>())) {
            return "error slot";
        }
    }
    const PrivateCapture lock = capture_private_file(root, slot, kMaxSlotLockBytes);
    if (!lock.ok) return "error slot capture";
    nlohmann::json request = request_template(root, lock);
    for (const auto& [name, value] : edits.items()) {
        if (!name.starts_with('$')) request[name] = value;
    }
    if (const auto removed = edits.find("$remove"); removed != edits.end()) {
        for (const auto& name : *removed) request.erase(name.get<std::string>());
    }
    if (const auto sizes = edits.find("$text_sizes"); sizes != edits.end()) {
        for (std::size_t i = 0; i < sizes->size() && i < request["entries"].size(); ++i) {
            request["entries"][i]["text"] = std::string((*sizes)[i].get<std::size_t>(), 'a');
        }
    }
    std::string text;
    try {
        text = compact_json_text(request);
    } catch (const nlohmann::json::exception&) {
        return "error encoding";
    }
    if (!publish_private_file(root, lane / kRequestFile, text, [] { return true; })) {
        return "error publish";
    }
    return "written " + json_string_member(request, "request_nonce");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: owner_requester DATA_ROOT\n", stderr);
        return 2;
    }
    const fs::path root = private_directory(argv[1]);
    const fs::path lane = root / kOwnerLaneDirectory;
    if (root.empty() || !ensure_private_directory(root, lane)) {
        answer("error lane");
        return 1;
    }
    LockFile lock;
    if (!lock.try_acquire((lane / kSlotLockFile).string())) {
        answer("error lock");
        return 1;
    }
    answer("locked " + std::to_string(::getpid()));
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            answer(write_request(root, lane, line));
        } catch (const nlohmann::json::exception&) {
            answer("error line");
        }
    }
    return 0;
}
