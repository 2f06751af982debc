// The owner's actual mapping over arbitrary bytes: "current.json" and the
// "generation.json" of one generation directory in a temporary lane, split
// at a line "@@RECORD@@". Placeholders take the lane's real values, so seeds
// reach acceptance:
//   @ROOT@ (the data root)  @NONCE@ (the generation directory's name)
// An accepted mapping lists at most six distinct types at paths inside the
// data root, and the only exceptions are a member of the wrong type and a
// path that cannot be made canonical.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_storage.h"
#include "fuzz/fuzz_files.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;

constexpr std::string_view kEpoch = "fuzz-epoch";
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kSplit = "\n@@RECORD@@\n";

struct Lane {
    FuzzDirectory directory{"owner-mapping-fuzz"};
    std::shared_ptr<NativeUserDictionaryOwner::State> state =
        std::make_shared<NativeUserDictionaryOwner::State>();
    std::string generation;  // relative to the fuzz directory

    Lane() {
        state->configured_root = directory.path;
        state->install_dir = directory.path;
        state->engine_epoch = std::string(kEpoch);
        state->initialize();
        if (!state->initialized) std::abort();
        const std::filesystem::path made =
            state->generations_dir / std::string(kEpoch) / std::string(kNonce);
        if (!ensure_private_directory(state->user_root, made)) std::abort();
        generation = made.lexically_relative(state->user_root).string();
    }
};

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void write_private(const FuzzDirectory& directory, const std::string& name,
                   std::string_view bytes) {
    if (::chmod(directory.write(name, bytes).c_str(), 0600) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Lane lane;
    NativeUserDictionaryOwner::State& state = *lane.state;
    std::string text(reinterpret_cast<const char*>(data), size);
    replace_all(text, "@ROOT@", state.user_root.string());
    replace_all(text, "@NONCE@", std::string(kNonce));
    const std::size_t split = text.find(kSplit);
    const std::string mapping = text.substr(0, split);
    const std::string record = split == std::string::npos ? "" : text.substr(split + kSplit.size());

    write_private(lane.directory, std::string(kOwnerLaneDirectory) + "/current.json", mapping);
    write_private(lane.directory, lane.generation + "/generation.json", record);

    std::vector<UserDictionaryMappingEntry> entries;
    bool accepted = false;
    try {
        accepted = state.read_actual_mapping(kCurrentMappingFile, entries);
    } catch (const OwnerStorageMemberError&) {
        return 0;
    } catch (const std::filesystem::filesystem_error&) {
        return 0;
    }
    if (!accepted) return 0;
    if (entries.empty() || entries.size() > user_dictionary_types.size()) std::abort();
    std::set<std::uint32_t> types;
    for (const UserDictionaryMappingEntry& entry : entries) {
        if (!types.insert(entry.type).second) std::abort();
        if (!lexically_within(entry.path, state.user_root) ||
            !path_is_within(state.user_root, entry.path)) {
            std::abort();
        }
    }
    return 0;
}
