/*
 * Exercises how a device identifier is generated, taken out of ini settings and stored back to
 * them. The first tests work in memory: random bytes, file reads and ini values are passed in as
 * arguments, so failures need no real fault. The DeviceStore tests run store_device_id on files in
 * temporary directories and check both its result or error text and what is left on disk. Some of
 * them pass a step callback, through which a test can fail a chosen step or change the file midway
 * through a write.
 */
#include "speech/runtime/device_identity.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ini_document.h"
#include "common/lock_file.h"
#include "common/utf8.h"
#include "speech/tests/device_id_checks.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;
using Tesselink::Storage::decode_utf8_lossy;
using Tesselink::Storage::encode_utf8;
using Tesselink::Testing::read_file;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;

using Tesselink::Linux::Asr::Testing::failure_of;
using Tesselink::Linux::Asr::Testing::is_device_id;

// Sorted because directory_iterator yields entries in no specified order, while one caller
// compares the whole list. The directory must exist, or the iterator's constructor throws.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the id from disk without going through store_device_id, so a test can compare what was
// returned with what was written. A missing entry and a value that preference_text rejects both
// give "", which is_device_id then refuses.
std::string stored_id(const fs::path& settings) {
    const Tesselink::Storage::IniDocument document(read_file(settings),
                                                   Tesselink::Storage::IniUtf8Mode::replace);
    const auto* value = document.find(kDeviceIdKey);
    if (value == nullptr) return "";
    const auto text = preference_text(value);
    return text ? encode_utf8(*text) : "";
}

TEST(DeviceIdentity, RandomHexIsAVersion4UuidAndFailsWithoutEntropy) {
    const std::string first = random_hex();
    const std::string second = random_hex();
    EXPECT_TRUE(is_device_id(first)) << first;
    EXPECT_TRUE(is_device_id(second)) << second;
    EXPECT_NE(first, second);

    struct Case {
        const char* name;
        // Behaves like a read call: it returns the number of bytes delivered, or -1 with errno
        // set. The cases below show that an error other than EINTR and a count of 0 both end in
        // the same failure, so a source that delivers nothing must not cause endless retries.
        Tesselink::Linux::RandomBytesSource source;
    };
    const Case cases[] = {
        {"error",
         [](void*, std::size_t) -> long {
             errno = ENOSYS;
             return -1;
         }},
        {"nothing read", [](void*, std::size_t) -> long { return 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { (void)random_hex(c.source); }), kDeviceEntropyUnavailable);
    }
    // Short reads and EINTR are continued.
    int calls = 0;
    // Odd calls fail with EINTR and even calls deliver at most 3 bytes, so the 16 bytes of a UUID
    // need at least six deliveries. Bytes already received have to survive each interruption.
    const std::string patient = random_hex([&](void* buffer, std::size_t size) -> long {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        std::memset(buffer, 0xff, std::min<std::size_t>(size, 3));
        return static_cast<long>(std::min<std::size_t>(size, 3));
    });
    // With all bits set, only the fixed UUID bits differ from f: the version nibble becomes 4, and
    // the variant's top two bits become 10, which turns 1111 into 1011, or b.
    EXPECT_EQ(patient, "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(DeviceIdentity, ReadDeviceIdTakesTheTrimmedEntry) {
    struct Case {
        const char* name;
        std::string content;
        int error;
        std::u16string want;
        std::string failure;
    };
    // ENOENT counts as an empty file and gives an empty id, while other read errors throw, since
    // an unreadable file might already hold an id. A two-item list gives an empty id, but a typed
    // value that cannot be handled throws. Trimming covers Unicode blanks such as U+3000 and
    // U+00A0 as well as ASCII ones.
    const Case cases[] = {
        {"missing file", "", ENOENT, u"", ""},
        {"empty file", "", 0, u"", ""},
        {"no entry", "[asr]\nother=1\n", 0, u"", ""},
        {"plain", "[asr]\ndevice_id=abc\n", 0, u"abc", ""},
        {"quoted blanks", "[asr]\ndevice_id=\" abc \"\n", 0, u"abc", ""},
        {"unicode blanks", "[asr]\ndevice_id=\"\u3000abc\u00a0\"\n", 0, u"abc", ""},
        {"empty entry", "[asr]\ndevice_id=\n", 0, u"", ""},
        {"byte array", "[asr]\ndevice_id=@ByteArray(xyz)\n", 0, u"xyz", ""},
        {"invalid value", "[asr]\ndevice_id=@Invalid()\n", 0, u"", ""},
        {"list", "[asr]\ndevice_id=a, b\n", 0, u"", ""},
        {"unreadable", "", EACCES, u"", std::string(kDeviceSettingsUnreadable)},
        {"too large", "", kBoundedReadTooLarge, u"", std::string(kDeviceSettingsUnreadable)},
        {"not regular", "", kBoundedReadNotRegular, u"", std::string(kDeviceSettingsUnreadable)},
        {"bad typed value", "[asr]\ndevice_id=@Variant(\\0\\0)\n", 0, u"",
         std::string(kDeviceSettingsValueUnsupported)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedFileRead read;
        read.content = c.content;
        read.error = c.error;
        // A missing file and an unreadable one both arrive unopened with no content, so only the
        // error code tells them apart.
        read.opened = c.error == 0;
        std::u16string got;
        // When read_device_id throws, the assignment never happens and got stays empty, which is
        // why the failing rows also expect u"".
        EXPECT_EQ(failure_of([&] { got = read_device_id(read); }), c.failure);
        EXPECT_EQ(got, c.want);
    }
}

TEST(DeviceIdentity, PreferenceTextOfPartsAndLists) {
    using Tesselink::Storage::IniValue;
    const auto text_part = [](std::string bytes) {
        return IniValue::Part{IniValue::Kind::text, std::move(bytes)};
    };
    struct Case {
        const char* name;
        IniValue value;
        std::optional<std::u16string> want;
    };
    // One-byte parts keep the total near 16 KiB, far below the 524288-byte limit, so only the
    // number of parts can cause a rejection. The boundary lies between 16383, accepted, and 16384,
    // rejected.
    std::vector<IniValue::Part> too_many(16385, text_part("x"));
    std::vector<IniValue::Part> just_enough(16383, text_part("x"));
    std::vector<IniValue::Part> one_over(16384, text_part("x"));
    // Two outcomes must stay apart: nullopt marks a value that cannot be used, and u"" a
    // well-formed list that does not stand for one string. Every part of a list is validated, so a
    // bad second part gives nullopt where two good ones give u"". Size is limited for the list as
    // a whole too: two parts of 300000 bytes each fit alone, but together make 600000, above
    // 524288.
    const Case cases[] = {
        {"plain", {false, {text_part("id")}, {}}, u"id"},
        {"two parts without list", {false, {text_part("a"), text_part("b")}, {}}, std::nullopt},
        {"malformed UTF-8", {false, {text_part("\xff")}, {}}, std::nullopt},
        {"oversized part", {false, {text_part(std::string(524289, 'a'))}, {}}, std::nullopt},
        {"list of one plain", {true, {text_part("id")}, {}}, u"id"},
        {"list of two", {true, {text_part("a"), text_part("b")}, {}}, u""},
        {"list of one byte array", {true, {{IniValue::Kind::byte_array, "id"}}, {}}, u""},
        {"list with a bad part", {true, {text_part("a"), text_part("\xc0\x80")}, {}}, std::nullopt},
        {"16383 values", {true, just_enough, {}}, u""},
        {"16384 values", {true, one_over, {}}, std::nullopt},
        {"16385 parts", {true, too_many, {}}, std::nullopt},
        {"list over 524288 bytes",
         {true, {text_part(std::string(300000, 'a')), text_part(std::string(300000, 'b'))}, {}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preference_text(&c.value), c.want);
    }
    // Null gives the same nullopt as an unusable value, so a caller that treats a missing entry
    // differently from a bad one has to test the pointer first.
    EXPECT_EQ(preference_text(nullptr), std::nullopt);
}

TEST(DeviceIdentity, TheEditorCodecKeepsAByteOrderMark) {
    const auto codec = unicode();
    // The leading bytes ef bb bf must come through as U+FEFF instead of being dropped as a
    // signature, or text passed through the codec would lose them. The byte ff cannot occur in
    // UTF-8 and becomes U+FFFD.
    EXPECT_EQ(codec.decode("\xef\xbb\xbfid\xff"), u"\ufeffid\ufffd");
    EXPECT_EQ(codec.encode(u"\u4e2d"), "\xe4\xb8\xad");
    // Only ASCII letters are folded: c3 84 is a capital A with diaeresis in UTF-8, and its bytes
    // stay as they are.
    EXPECT_EQ(codec.fold_case("AbZ\xc3\x84"), "abz\xc3\x84");
    EXPECT_TRUE(codec.is_space(u'\u3000'));
    EXPECT_FALSE(codec.is_space(u'a'));
    EXPECT_FALSE(static_cast<bool>(codec.decode_bytes));
}

// GoogleTest builds a new fixture object for each test, so no settings file carries over from one
// to the next. The Tesselink folder is not created here, so the first-run test also covers making
// it.
class DeviceStore : public ::testing::Test {
protected:
    fs::path settings() const { return dir_.path() / "Tesselink/TesselinkSettings.conf"; }
    fs::path folder() const { return settings().parent_path(); }
    TempDir dir_{"device-store"};
};

TEST_F(DeviceStore, FirstRunCreatesTheFileAndTheSecondReadsIt) {
    const std::u16string id = store_device_id(settings());
    EXPECT_TRUE(is_device_id(encode_utf8(id)));
    EXPECT_EQ(read_file(settings()), "[asr]\ndevice_id=\"" + encode_utf8(id) + "\"\n");
    struct stat first {};
    ASSERT_EQ(::stat(settings().c_str(), &first), 0);
    // A new file gets mode 0600 less the bits in the process umask. The umask can only be read by
    // setting it, so the lambda sets 0 and restores the old value at once; the two calls must stay
    // together, because files created in between would ignore the umask.
    EXPECT_EQ(
        first.st_mode & 0777, 0600u & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());
    // No staging or lock file may remain next to the settings.
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"TesselinkSettings.conf"});

    EXPECT_EQ(store_device_id(settings()), id);
    struct stat second {};
    ASSERT_EQ(::stat(settings().c_str(), &second), 0);
    // The second call must not write at all. An unchanged inode shows that no new file was renamed
    // into place, and the unchanged modification time that the old one was not rewritten.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
}

TEST_F(DeviceStore, OtherGroupsAndPermissionBitsAreKept) {
    const std::string before = "[General]\ntheme=dark\n\n[asr]\nmodel=small\n\n[ui]\nscale=2\n";
    ASSERT_TRUE(write_file(settings(), before));
    // 0640 differs from the 0600 given to new files, so the check at the end proves that the mode
    // is carried over from the old file.
    ASSERT_EQ(::chmod(settings().c_str(), 0640), 0);
    const std::string id = encode_utf8(store_device_id(settings()));
    ASSERT_TRUE(is_device_id(id));
    // The entry goes at the end of the existing [asr] group, after its blank line and right before
    // [ui]. All other bytes keep their place.
    EXPECT_EQ(read_file(settings()), "[General]\ntheme=dark\n\n[asr]\nmodel=small\n\ndevice_id=\"" +
                                         id + "\"\n[ui]\nscale=2\n");
    struct stat status {};
    ASSERT_EQ(::stat(settings().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(DeviceStore, ExistingEntriesAreReturnedAndEmptyOnesReplaced) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> want;  // none: a new id is written
    };
    const Case cases[] = {
        {"blanks around", "[asr]\ndevice_id=\" abc \"\n", "abc"},
        {"any text", "[asr]\ndevice_id=not-a-uuid\n", "not-a-uuid"},
        {"empty", "[asr]\ndevice_id=\n", std::nullopt},
        {"only blanks", "[asr]\ndevice_id=\"  \"\n", std::nullopt},
    };
    // The cases share one settings file, so each must overwrite it before calling the store.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(settings(), c.content));
        const std::string id = encode_utf8(store_device_id(settings()));
        if (c.want) {
            EXPECT_EQ(id, *c.want);
            // Trimming applies to the returned id only: for the first case the result is "abc",
            // while the file keeps its quoted blanks.
            EXPECT_EQ(read_file(settings()), c.content);
        } else {
            EXPECT_TRUE(is_device_id(id)) << id;
            EXPECT_EQ(stored_id(settings()), id);
        }
    }
}

TEST_F(DeviceStore, ASymbolicLinkIsReadButNeverWritten) {
    const fs::path target = dir_.path() / "elsewhere.conf";
    ASSERT_TRUE(write_file(target, "[asr]\ndevice_id=linked\n"));
    fs::create_directories(folder());
    fs::create_symlink(target, settings());
    // An id already present needs no write, so the link is simply followed.
    EXPECT_EQ(store_device_id(settings()), u"linked");

    ASSERT_TRUE(write_file(target, "[asr]\nother=1\n"));
    // Now an id would have to be written, and the store refuses. Renaming a staged file over the
    // path would replace the link with a regular file, hence the checks that both the link and its
    // target are unchanged.
    EXPECT_EQ(failure_of([&] { (void)store_device_id(settings()); }),
              kDeviceSettingsIdentityUnsupported);
    EXPECT_EQ(read_file(target), "[asr]\nother=1\n");
    EXPECT_TRUE(fs::is_symlink(settings()));
}

TEST_F(DeviceStore, UnusableFilesFailWithTheirReason) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> make;  // gives the settings file
        std::string_view failure;
    };
    // The reason depends on how far the store gets. A path that cannot be read as a regular file
    // of allowed size fails first. Under /proc the file is merely missing, so the read passes and
    // creating the directory is what fails. The garbage line is readable, but the update stops
    // there rather than lose it.
    const Case cases[] = {
        {"directory",
         [](const fs::path& dir) {
             fs::create_directories(dir / "s.conf");
             return dir / "s.conf";
         },
         kDeviceSettingsUnreadable},
        {"over 524288 bytes",
         [](const fs::path& dir) {
             // The group header and "x=" add 8 bytes and the final newline one, so the file has
             // 524297 bytes, just above the limit.
             EXPECT_TRUE(write_file(dir / "s.conf", "[asr]\nx=" + std::string(524288, 'a') + "\n"));
             return dir / "s.conf";
         },
         kDeviceSettingsUnreadable},
        {"parent is a file",
         [](const fs::path& dir) {
             // Opening a path below a regular file fails with ENOTDIR, not ENOENT, so this must
             // not pass for a missing file that may be created.
             EXPECT_TRUE(write_file(dir / "Tesselink", "x"));
             return dir / "Tesselink/s.conf";
         },
         kDeviceSettingsUnreadable},
        {"parent cannot be made",
         [](const fs::path&) { return fs::path("/proc/self/tesselink-none/Tesselink/s.conf"); },
         kDeviceSettingsDirectoryUnavailable},
        {"a line the editor cannot keep",
         [](const fs::path& dir) {
             EXPECT_TRUE(write_file(dir / "s.conf", "[ui]\nscale=2\ngarbage line\n"));
             return dir / "s.conf";
         },
         kDeviceSettingsUpdateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("device-store");
        const fs::path file = c.make(dir.path());
        // The path may be a directory or not exist, so only equality with the later read matters,
        // not the text itself.
        const std::string before = read_file(file);
        EXPECT_EQ(failure_of([&] { (void)store_device_id(file); }), c.failure);
        EXPECT_EQ(read_file(file), before);
        // With an error_code, a directory that cannot be opened gives an empty loop instead of an
        // exception.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir.path(), ignored)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(kDeviceStagingPrefix));
            EXPECT_FALSE(entry.path().filename().string().ends_with(".lock"));
        }
    }
}

TEST_F(DeviceStore, ALockHeldByAnotherProcessMakesTheWriterBusy) {
    fs::create_directories(folder());
    // This has to be the very path the store locks, the settings path plus ".lock"; with another
    // name the two would never meet.
    const std::string lock_path = settings().string() + ".lock";
    Tesselink::Peers::ForkedHolder holder([&] {
        // Static, so that the LockFile outlives the lambda; a local one would be destroyed on
        // return, before the store is tried.
        static Tesselink::Linux::LockFile lock;
        return lock.try_acquire(lock_path);
    });
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(failure_of([&] { (void)store_device_id(settings()); }), kDeviceSettingsBusy);
    EXPECT_FALSE(fs::exists(settings()));
    holder.kill_and_reap();
    // Nobody released the lock explicitly: the end of its holder has to be enough for the next
    // store to succeed.
    EXPECT_TRUE(is_device_id(encode_utf8(store_device_id(settings()))));
}

TEST_F(DeviceStore, EveryFailingStepLeavesOneWholeFileAndNoStaging) {
    struct Case {
        DeviceStoreStep step;
        std::string_view failure;
        bool new_file_kept;  // failures after the rename keep the new file
    };
    const Case cases[] = {
        {DeviceStoreStep::staging, kDeviceSettingsStagingFailed, false},
        {DeviceStoreStep::staging_sync, kDeviceSettingsStagingFailed, false},
        {DeviceStoreStep::rename, kDeviceSettingsCommitFailed, false},
        {DeviceStoreStep::directory_sync, kDeviceSettingsSyncFailed, true},
        {DeviceStoreStep::read_back, kDeviceSettingsReopenFailed, true},
    };
    // Both starting states matter: with an old file a failure before the rename must leave its
    // text intact, and without one it must leave no file at all.
    for (const bool existing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(c.step)
                                              << (existing ? " over an old file" : " new file"));
            TempDir dir("device-store");
            const fs::path file = dir.path() / "Tesselink/TesselinkSettings.conf";
            const std::string old_text = "[ui]\nscale=2\n";
            if (existing) {
                ASSERT_TRUE(write_file(file, old_text));
            }
            std::vector<DeviceStoreStep> seen;
            const std::string failure = failure_of([&] {
                (void)store_device_id(file, [&](DeviceStoreStep step) {
                    seen.push_back(step);
                    // Returning true makes the reported step fail; false lets the store go on.
                    return step == c.step;
                });
            });
            EXPECT_EQ(failure, c.failure);
            // The failing step must be the last one reported, so no later step is attempted after
            // it.
            EXPECT_EQ(seen.back(), c.step);
            if (c.new_file_kept) {
                // The rename has already happened here, so the complete new file is in place even
                // though the call threw.
                EXPECT_TRUE(is_device_id(stored_id(file)));
                if (existing) {
                    EXPECT_TRUE(read_file(file).starts_with(old_text));
                }
            } else if (existing) {
                EXPECT_EQ(read_file(file), old_text);
            } else {
                EXPECT_FALSE(fs::exists(file));
            }
            for (const auto& name : names_in(file.parent_path())) {
                EXPECT_FALSE(name.starts_with(kDeviceStagingPrefix)) << name;
                EXPECT_FALSE(name.ends_with(".lock")) << name;
            }
            // The store works again once the fault is gone.
            const std::string id = encode_utf8(store_device_id(file));
            EXPECT_TRUE(is_device_id(id));
            EXPECT_EQ(stored_id(file), id);
        }
    }
}

TEST_F(DeviceStore, ATargetTouchedDuringTheWriteIsLeftToItsWriter) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file at first
        // Returns void because the ASSERT macros leave the enclosing function with a plain return.
        std::function<void(const fs::path&)> touch;
        std::string_view failure;
        std::optional<std::string> after;  // none: no file at the end
    };
    // The reason depends on the starting state: a file that was there and is altered or removed
    // counts as changed, while one that was absent and now exists counts as appeared. In each case
    // the other writer's result stays, and its id is not taken over.
    const Case cases[] = {
        {"rewritten", "[ui]\nscale=2\n",
         [](const fs::path& p) { ASSERT_TRUE(write_file(p, "[ui]\nscale=3\n")); },
         kDeviceSettingsChanged, "[ui]\nscale=3\n"},
        {"same bytes, new times", "[ui]\nscale=2\n",
         [](const fs::path& p) {
             // Sets access and modification time to one second after the epoch. The bytes stay the
             // same, so comparing content alone would miss this change.
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         kDeviceSettingsChanged, "[ui]\nscale=2\n"},
        {"removed", "[ui]\nscale=2\n", [](const fs::path& p) { fs::remove(p); },
         kDeviceSettingsChanged, std::nullopt},
        {"appeared", std::nullopt,
         [](const fs::path& p) { ASSERT_TRUE(write_file(p, "[asr]\ndevice_id=theirs\n")); },
         kDeviceSettingsAppeared, "[asr]\ndevice_id=theirs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("device-store");
        const fs::path file = dir.path() / "Tesselink/TesselinkSettings.conf";
        fs::create_directories(file.parent_path());
        if (c.before) {
            ASSERT_TRUE(write_file(file, *c.before));
        }
        const std::string failure = failure_of([&] {
            (void)store_device_id(file, [&](DeviceStoreStep step) {
                // The file is touched just as the store is about to compare it with what it read.
                // Returning false injects no fault, so the failure must come from the comparison
                // itself.
                if (step == DeviceStoreStep::compare) c.touch(file);
                return false;
            });
        });
        EXPECT_EQ(failure, c.failure);
        if (c.after) {
            EXPECT_EQ(read_file(file), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        for (const auto& name : names_in(file.parent_path())) {
            EXPECT_FALSE(name.starts_with(kDeviceStagingPrefix)) << name;
        }
    }
}

}  // namespace
