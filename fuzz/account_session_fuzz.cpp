// The account binding over arbitrary account session bytes: the first line
// of the input is the account id a request is scoped to, the rest is
// "config/account_session.json". The session fingerprint is always the hash
// of what was written, and a scope matches only when the file hashes to the
// request's fingerprint and names an account.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/sha256.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/request_record.h"
#include "fuzz/fuzz_files.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;

struct Root {
    FuzzDirectory directory{"account-session-fuzz"};
    std::filesystem::path root = private_directory(directory.path);
    Root() {
        std::error_code error;
        std::filesystem::create_directories(root / "config", error);
        if (root.empty() || error) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Root root;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view account =
        newline == std::string_view::npos ? input : input.substr(0, newline);
    const std::string_view bytes =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const std::string file = root.directory.write("config/account_session.json", bytes);
    if (::chmod(file.c_str(), 0600) != 0) std::abort();

    const std::string fingerprint = session_fingerprint(root.root);
    const bool fits = bytes.size() <= kMaxAccountSessionBytes;
    if (fingerprint != (fits ? sha256_hex("present:" + std::string(bytes)) : "")) std::abort();

    RequestRecord record;
    record.user_root = root.root;
    OwnerRequest request;
    request.action = OwnerAction::apply;
    request.account_scope = account_scope_of(account);
    request.session_fingerprint = sha256_hex(bytes);
    const bool matches = record.account_scope_matches(request);
    if (matches && (!fits || account.empty() || account == "0")) std::abort();
    if (matches != record.bound_to_account(request)) std::abort();
    // The unscoped form of the same request compares the fingerprint alone.
    request.action = OwnerAction::clear_pinyin;
    request.session_fingerprint = fingerprint;
    if (record.bound_to_account(request) != !fingerprint.empty()) std::abort();
    return 0;
}
