// The archive and directory compile paths and their process-wide caches.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/thread_signal_stack.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;
namespace F = Fixtures;

// Tests how a scene reference becomes a shared Definition, from an archive reader or from a
// directory, and what the process-wide caches reuse. A reference names the two containers by
// resource number and digest; compiling yields a Definition that holds its media bank. Definitions
// and banks are found again only while somebody holds them, so the tests steer the caches by
// keeping or releasing pointers and count the archive reads to see what was reused. A fresh
// identity from an atomic counter separates the archive scenes of one test from those of the next.
std::string fresh_identity() {
    static std::atomic<int> next{0};
    return "compile-test/" + std::to_string(next++);
}

// One scene with the states "idle" and "run" and its media, in an archive and
// in a resource directory.
class SceneCompile : public ::testing::Test {
protected:
    // The same container bytes go into the archive and the directory, so one reference fits both
    // paths and any difference between the results comes from the path taken.
    SceneCompile() {
        json document = F::scene_document(
            json::array({F::node("image", json::array({F::keyframe(0, 0), F::keyframe(500, 1)}))}));
        // The second state has no nodes. It exists so that a reference can name another state of
        // the same document.
        document["states"]["run"] = json::array();
        container_ = F::scene_container(document.dump());
        media_ = F::media_container({F::png_media(8, 8), F::png_media(4, 4)});
        archive_.put(1, container_);
        archive_.put(2, media_);
        EXPECT_TRUE(Testing::write_file(dir_.path() / "resource_001.data", container_));
        EXPECT_TRUE(Testing::write_file(dir_.path() / "resource_002.data", media_));
    }

    // The reference is built from the current container bytes, so its digests match them. Tests of
    // bad references alter the returned JSON.
    [[nodiscard]] json reference(std::string_view state = "idle") const {
        return F::scene_reference(container_, media_, state);
    }
    std::shared_ptr<const Definition> from_archive(const json& ref, std::string* error = nullptr) {
        return compile_from_archive(ref, identity_, archive_.reader(), F::sha256_port(), error);
    }
    std::shared_ptr<const Definition> from_directory(const json& ref,
                                                     std::string* error = nullptr) {
        return compile_from_directory(ref, dir_.path().string(), F::sha256_port(), error);
    }

    // Part of what identifies an archive scene in the caches. Reusing one across tests could hand
    // out a live Definition and spoil the read counts.
    std::string identity_ = fresh_identity();
    std::string container_;
    std::string media_;
    F::MemoryArchive archive_;
    Testing::TempDir dir_{"tesselink-scene"};
};

// The second call is answered from the cache, so both counters stay at 1 while `first` is held.
TEST_F(SceneCompile, SameObjectWhileHeldFreshAfterRelease) {
    auto first = from_archive(reference());
    ASSERT_TRUE(first);
    EXPECT_EQ(from_archive(reference()), first);
    EXPECT_EQ(archive_.reads(1), 1);
    EXPECT_EQ(archive_.reads(2), 1);
    // Drops the last owner of the Definition and, through it, of the bank.
    first.reset();
    EXPECT_TRUE(from_archive(reference()));
    EXPECT_EQ(archive_.reads(1), 2);
    // The bank died with the first Definition, so its container is read again.
    EXPECT_EQ(archive_.reads(2), 2);
}

// The state is checked against the cached Definition and is not part of its key. An unknown state
// therefore fails with the usual error while the read count stays at 1, provided `idle` is still
// held.
TEST_F(SceneCompile, StatesShareOneDefinitionAndAMissingStateFailsWithoutRecompiling) {
    const auto idle = from_archive(reference("idle"));
    ASSERT_TRUE(idle);
    EXPECT_EQ(from_archive(reference("run")), idle);
    std::string error;
    EXPECT_FALSE(from_archive(reference("walk"), &error));
    EXPECT_EQ(error, kSceneCompileError);
    EXPECT_EQ(archive_.reads(1), 1);
}

TEST_F(SceneCompile, DigestTextsKeyDefinitionsAndDigestBytesKeyBanks) {
    json upper = reference();
    std::string digest = upper["mediaSha256"];
    // The spelling changes but the 32 digest bytes do not. That makes a new Definition, since the
    // text differs, over the same bank, since the decoded bytes are equal.
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["mediaSha256"] = digest;
    const auto lower_scene = from_archive(reference());
    const auto upper_scene = from_archive(upper);
    ASSERT_TRUE(lower_scene && upper_scene);
    EXPECT_NE(lower_scene, upper_scene);
    EXPECT_EQ(lower_scene->media, upper_scene->media);
    // The second compile found the live bank before reading the media container.
    EXPECT_EQ(archive_.reads(2), 1);
}

TEST_F(SceneCompile, ArchiveAndDirectoryGiveTwoDefinitionsAndTwoBanks) {
    const auto archived = from_archive(reference());
    const auto stored = from_directory(reference());
    ASSERT_TRUE(archived && stored);
    EXPECT_NE(archived, stored);
    EXPECT_NE(archived->media, stored->media);
    EXPECT_NE(archived->media->key, stored->media->key);
    // The two Definitions are separate objects with equal content, as both came from the same
    // scene bytes.
    EXPECT_EQ(archived->document, stored->document);
    EXPECT_EQ(from_directory(reference()), stored);
    // Another archive identity is another scene.
    EXPECT_NE(compile_from_archive(reference(), identity_ + "x", archive_.reader(),
                                   F::sha256_port(), nullptr),
              archived);
}

TEST_F(SceneCompile, ArchiveSizeLimits) {
    // One byte above 8 MiB. The padding consists of spaces after the container.
    const std::string large_scene = container_ + std::string(8'388'609 - container_.size(), ' ');
    std::string large_media = media_;
    large_media.resize(67'108'865, '\0');
    // A manifest length past the container, and one just above the limit.
    std::string long_manifest = media_;
    // The big-endian bytes 00 20 00 01 are 2097153, one more than 2 MiB.
    long_manifest[128] = 0, long_manifest[129] = 0x20, long_manifest[130] = 0,
    long_manifest[131] = 1;  // 2097153
    std::string beyond = media_;
    // The manifest starts at byte 132, so size - 132 is what remains for it. One more reaches a
    // single byte past the end.
    const std::uint32_t past = static_cast<std::uint32_t>(media_.size() - 132 + 1);
    // Writes the number big-endian, with shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) beyond[128 + i] = static_cast<char>(past >> (24 - 8 * i));
    std::string at_end = media_;
    // This length stays inside the container but swallows the image payload into the manifest
    // text, leaving no bytes for the images.
    const std::uint32_t all = static_cast<std::uint32_t>(media_.size() - 132);
    for (int i = 0; i < 4; ++i) at_end[128 + i] = static_cast<char>(all >> (24 - 8 * i));
    const struct {
        const char* name;
        std::string scene, media;
    } cases[] = {
        {"scene container of 8388609 bytes", large_scene, media_},
        {"media container of 67108865 bytes", container_, large_media},
        {"manifest length 2097153", container_, long_manifest},
        {"manifest length past the container", container_, beyond},
        {"manifest running to the end (no images)", container_, at_end},
        {"media container of 132 bytes", container_, media_.substr(0, 132)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::MemoryArchive archive;
        archive.put(1, c.scene);
        archive.put(2, c.media);
        std::string error;
        // The reference is made from the altered bytes, so its digests agree with them and cannot
        // be the cause of the refusal.
        EXPECT_FALSE(compile_from_archive(F::scene_reference(c.scene, c.media), fresh_identity(),
                                          archive.reader(), F::sha256_port(), &error));
        EXPECT_EQ(error, kSceneCompileError);
    }
}

// Unusable arguments give the ordinary compile error rather than an exception or a call through an
// empty function.
TEST_F(SceneCompile, EntryChecks) {
    std::string error;
    EXPECT_FALSE(compile_from_directory(reference(), (dir_.path() / "none").string(),
                                        F::sha256_port(), &error));
    EXPECT_EQ(error, kSceneCompileError);
    error.clear();
    EXPECT_FALSE(compile_from_directory(reference(), dir_.path().string(), Sha256Port{}, &error));
    EXPECT_EQ(error, kSceneCompileError);
    error.clear();
    EXPECT_FALSE(
        compile_from_archive(reference(), identity_, ResourceReader{}, F::sha256_port(), &error));
    EXPECT_EQ(error, kSceneCompileError);
    // A resource number must be an integer from 1 to 999. These values lie just outside that range
    // or have the wrong JSON type.
    for (const json& id : {json(0), json(1000), json("1"), json(1.5)}) {
        SCOPED_TRACE(id.dump());
        json ref = reference();
        ref["resourceId"] = id;
        EXPECT_FALSE(from_archive(ref));
        EXPECT_FALSE(from_directory(ref));
    }
    // The archive calls above were refused before anything was read.
    EXPECT_EQ(archive_.reads(1), 0);
    // A resource the archive does not have.
    json missing = reference();
    missing["mediaResourceId"] = 3;
    EXPECT_FALSE(from_archive(missing));
}

TEST_F(SceneCompile, DirectoryResourcesAreRegularFilesOfTheDirectory) {
    Testing::TempDir other{"tesselink-scene"};
    ASSERT_TRUE(Testing::write_file(other.path() / "resource_001.data", container_));
    // The target holds exactly the media bytes that the reference expects, so the link alone
    // causes the refusal.
    std::filesystem::create_symlink(dir_.path() / "resource_002.data",
                                    other.path() / "resource_002.data");
    EXPECT_FALSE(
        compile_from_directory(reference(), other.path().string(), F::sha256_port(), nullptr));
    // The directory may itself be reached through a link and through "..".
    const auto linked = other.path() / "linked";
    std::filesystem::create_directory_symlink(dir_.path(), linked);
    const auto through_link =
        compile_from_directory(reference(), (linked / ".").string(), F::sha256_port(), nullptr);
    ASSERT_TRUE(through_link);
    // Both spellings of the path give the same object, so the cache identifies a directory by
    // where it leads and not by its text.
    EXPECT_EQ(from_directory(reference()), through_link);
}

TEST_F(SceneCompile, PortExceptionsPassToTheCaller) {
    // An exception from the port is not turned into a compile error but reaches the caller
    // unchanged.
    const Sha256Port throwing = [](std::string_view) -> std::string {
        throw std::runtime_error("motion SHA256 unavailable");
    };
    EXPECT_THROW(
        (void)compile_from_archive(reference(), identity_, archive_.reader(), throwing, nullptr),
        std::runtime_error);
    // The caches stay usable: the mutex was released on the way out.
    EXPECT_TRUE(from_archive(reference()));
}

TEST_F(SceneCompile, TwoThreadsCompilingOneSceneShareOneBank) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A new identity makes both threads start without a cached Definition. The rounds are
        // repeated because the overlap depends on timing.
        identity_ = fresh_identity();
        std::shared_ptr<const Definition> results[2];
        std::atomic<int> ready{0};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = Linux::start_thread("tl-test-compile", [&, i] {
                const ResourceReader reader = archive_.reader();
                // Each thread announces itself and then spins until the other has arrived, so the
                // two compilations start as close together as possible.
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                // Each thread writes its own array slot, and the slots are read after the join, so
                // they need no lock.
                results[i] =
                    compile_from_archive(reference(), identity_, reader, F::sha256_port(), nullptr);
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(results[0] && results[1]);
        // The Definitions may be two different objects when both threads compiled, but their bank
        // must be one and the same.
        EXPECT_EQ(results[0]->media, results[1]->media);
        // The later store wins; a third compile finds one of the two.
        const auto third = from_archive(reference());
        EXPECT_TRUE(third == results[0] || third == results[1]);
    }
}

}  // namespace
}  // namespace Tesselink::Scene
