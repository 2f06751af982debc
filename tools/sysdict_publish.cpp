// tesselink-sysdict-publish: publishes a pair of engine dictionary files as a
// new system dictionary generation, so that running hosts pick it up. Prints
// the generation id on success.
//
//   tesselink-sysdict-publish --data-root DIR --primary FILE --companion FILE
//       [--generation ID] [--primary-version V] [--companion-version V]
//       [--origin bundled|online]

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_publisher.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/utc_text.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/pinyin_lexicon.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux;
using namespace Tesselink::Linux::DictionaryStorage;

// Goes to stdout when asked for and to stderr after a bad command line.
constexpr const char* kUsage =
    "usage: tesselink-sysdict-publish --data-root DIR --primary FILE --companion FILE\n"
    "           [--generation ID] [--primary-version V] [--companion-version V]\n"
    "           [--origin bundled|online]\n";

// Exit code 1 means the command line was understood but the work failed; usage_error returns 2
// instead.
int fail(const std::string& message) {
    std::cerr << "tesselink-sysdict-publish: " << message << "\n";
    return 1;
}

// A command line it cannot use: one line, the usage, exit 2.
int usage_error(const std::string& message) {
    std::cerr << "tesselink-sysdict-publish: " << message << "\n" << kUsage;
    return 2;
}

std::u16string utf16(const std::string& text) {
    return Tesselink::Storage::decode_utf8_lossy(text, false);
}

// Checks the file from cheapest test to dearest and hashes it last. On failure it returns nullopt
// and puts the reason in why; on success why is left as it was.
std::optional<GenerationFile> describe(const fs::path& path, const std::string& version,
                                       FileOrigin origin, std::string& why) {
    std::error_code error;
    // Does not follow links, so a link is seen as a link. With fs::status the symlink test below
    // could never succeed.
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before the error code, because a missing path may set that as well and deserves the
    // plainer message.
    if (status.type() == fs::file_type::not_found) {
        why = "no such file";
        return std::nullopt;
    }
    if (error) {
        why = error.message();
        return std::nullopt;
    }
    if (fs::is_symlink(status)) {
        why = "a symbolic link; name the file itself";
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        why = "not a regular file";
        return std::nullopt;
    }
    const auto size = fs::file_size(path, error);
    if (error) {
        why = error.message();
        return std::nullopt;
    }
    if (size == 0) {
        why = "empty";
        return std::nullopt;
    }
    // A file of exactly the limit is still accepted.
    if (size > static_cast<std::uintmax_t>(kMaxDictionaryFileBytes)) {
        why = "larger than 64 MiB";
        return std::nullopt;
    }
    const std::atomic<bool> running{false};
    std::string md5 = md5_of_file(path, &running, 0, false, false);
    // An empty digest is how the hash call reports failure.
    if (md5.empty()) {
        why = "unreadable, or it changed while read";
        return std::nullopt;
    }
    // The path is made absolute so that it no longer depends on the working directory. One version
    // text fills both version fields.
    return GenerationFile{fs::absolute(path),
                          utf16(version),
                          utf16(version),
                          std::move(md5),
                          static_cast<std::int64_t>(size),
                          {},
                          origin};
}

// Holds an flock on the store's publish lock while the commit runs, so two
// publishers never rotate the selection at the same time.
bool run_under_publish_lock(const fs::path& root, const std::function<bool()>& commit) {
    const fs::path lock_path = root / "snapshots/publish.lock";
    // Also creates the system_dictionary folder above it when that is missing. This overload
    // throws on failure.
    fs::create_directories(lock_path.parent_path());
    // O_NOFOLLOW makes the open fail if the lock path is a symbolic link. The file is not removed
    // afterwards: the lock belongs to the open file, so publishers must all meet on the same one.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = false;
    // Waits until any other holder lets go. If locking fails, commit is not run and the result
    // stays false.
    if (::flock(fd, LOCK_EX) == 0) {
        ok = commit();
        (void)::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Checks the options, then the data root, then both files, and publishes only once all of them
// pass. On success the generation id is the only thing written to stdout, so a script can capture
// it; messages go to stderr.
int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (!name.starts_with("--")) return usage_error("not an option: " + name);
        const std::string_view known[] = {"data-root",  "primary",         "companion",
                                          "generation", "primary-version", "companion-version",
                                          "origin"};
        if (std::find(std::begin(known), std::end(known), name.substr(2)) == std::end(known))
            return usage_error("unknown option: " + name);
        if (i + 1 >= argc) return usage_error(name + " needs a value");
        // Takes the next argument as the value whatever it looks like, even one starting with
        // "--". A repeated option overwrites the earlier value.
        options[name.substr(2)] = argv[++i];
    }
    for (const char* required : {"data-root", "primary", "companion"})
        if (!options.contains(required)) return usage_error(std::string("missing --") + required);
    // A mistyped data root must not become a new, empty one that no host reads.
    std::error_code root_error;
    // The error_code overload returns false instead of throwing, so an unreadable path ends in the
    // same message.
    if (!fs::is_directory(options["data-root"], root_error))
        return fail("no data root: " + options["data-root"] +
                    " (a folder a host has started on, e.g. ~/.local/share/Tesselink)");

    FileOrigin origin = FileOrigin::online;
    if (options.contains("origin")) {
        if (options["origin"] == "bundled")
            origin = FileOrigin::bundled;
        else if (options["origin"] != "online")
            return usage_error("--origin must be bundled or online");
    }
    std::string why;
    const auto primary = describe(
        options["primary"], options.contains("primary-version") ? options["primary-version"] : "1",
        origin, why);
    if (!primary)
        return fail("cannot read the primary file: " + options["primary"] + " (" + why + ")");
    const auto companion = describe(
        options["companion"],
        options.contains("companion-version") ? options["companion-version"] : "1", origin, why);
    if (!companion)
        return fail("cannot read the companion file: " + options["companion"] + " (" + why + ")");
    // Read as the engine will once a host takes the generation: a file of
    // another kind, or no dictionary at all, is never made the desired one.
    if (!ZY_W::Pinyin::LexiconFile::open(options["primary"], ZY_W::Dict::kKindPinyinCore))
        return fail("not a pinyin core dictionary: " + options["primary"]);
    // Each option demands its own kind, so passing the two files the wrong way round is refused.
    if (!ZY_W::Pinyin::LexiconFile::open(options["companion"], ZY_W::Dict::kKindPinyinCommon))
        return fail("not a pinyin common dictionary: " + options["companion"]);

    // Indexing the map with an absent key yields an empty string, so leaving out --generation and
    // giving it an empty value both lead to a generated id.
    Generation generation{options["generation"], *primary, *companion};
    // Joins the time and the first eight digits of the primary file's MD5, in the form
    // g1760000000000-9e107d9d.
    if (generation.generation.empty())
        generation.generation =
            "g" + std::to_string(now_utc_ms()) + "-" + primary->md5.substr(0, 8);
    // Runs after the id is filled in, so given and generated ids pass the same test. The baseline
    // id is reserved and cannot be published under.
    if (!is_valid_id(generation.generation) || generation.generation == kBaselineGeneration)
        return fail("unusable generation id: " + generation.generation);

    const fs::path root = fs::path(options["data-root"]) / "system_dictionary";
    try {
        // The last argument wraps the commit step in the publish lock, so the lock is taken only
        // when publish_generation calls it. A false result and an exception both end in exit code
        // 1.
        const bool published = publish_generation(
            root, generation, [] { return true; },
            [&root](const std::function<bool()>& commit) {
                return run_under_publish_lock(root, commit);
            });
        if (!published) return fail("publication failed: " + generation.generation);
    } catch (const std::exception& error) {
        return fail(std::string("publication failed: ") + error.what());
    }
    // Reached only after publication succeeded, so a printed id always names a published
    // generation.
    std::cout << generation.generation << "\n";
    return 0;
}
