/*
 * Tests how a device description is put together from files of the host and sent on as JSON text.
 * The machine identity comes from a machine-id file or, failing that, from a device id that is
 * created once and kept in the settings file; vendor, product and system version come from further
 * files. The fixture points all paths into a temporary tree, so a test decides which files exist.
 * Some tests call the description directly, others go through the source object, which remembers
 * its first success. Forked processes and threads check access rights and the sharing of one
 * stored id.
 */
#include "speech/runtime/client_metadata.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "speech/runtime/device_identity.h"
#include "speech/runtime/native_speech_paths.h"
#include "speech/tests/device_id_checks.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;
using Tesselink::Asr::SpeechClientMetadata;
using Tesselink::Testing::read_file;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;

using Tesselink::Linux::Asr::Testing::failure_of;
using Tesselink::Linux::Asr::Testing::is_device_id;

// The expected "os" value: the kernel's name in lower case, such as "linux" for "Linux". The cast
// to unsigned char is needed because tolower is undefined for negative values.
std::string system_name() {
    struct utsname names {};
    EXPECT_EQ(::uname(&names), 0);
    std::string name = names.sysname;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The seven keys are brand, m2, maker, mid, model, os and os_version; a key added or lost fails
// here.
nlohmann::json parsed(const std::string& device) {
    nlohmann::json json = nlohmann::json::parse(device);
    EXPECT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 7u);
    return json;
}

// The host's files, all inside one temporary tree and missing until written.
class ClientMetadata : public ::testing::Test {
protected:
    // Sets paths only and creates nothing, not even the config directory. Its existence later
    // tells a test that a device id was stored.
    ClientMetadata() {
        paths_.machine_id = root() / "var-lib-dbus-machine-id";
        paths_.local_machine_id = root() / "usr-local-machine-id";
        paths_.sys_vendor = root() / "sys_vendor";
        paths_.product_name = root() / "product_name";
        paths_.os_release = root() / "etc-os-release";
        paths_.usr_os_release = root() / "usr-lib-os-release";
        paths_.settings_file = root() / "config/Tesselink/TesselinkSettings.conf";
    }
    const fs::path& root() const { return dir_.path(); }
    void write(const fs::path& path, const std::string& bytes) const {
        ASSERT_TRUE(write_file(path, bytes));
    }
    // Fills the state by hand and describes it anew on each call, so neither the checks of the
    // source's constructor nor its cache take part.
    SpeechClientMetadata describe() const {
        NativeSpeechClientMetadataSource::State state;
        state.version = std::string(client_version);
        state.application = std::string(kApplicationName);
        state.paths = paths_;
        return describe_device(state);
    }
    std::string device_text() const { return describe().device; }

    TempDir dir_{"client-metadata"};
    ClientMetadataPaths paths_;
};

TEST(ClientMetadataPaths, DefaultsAndTheConfigurationHome) {
    const ClientMetadataPaths defaults;
    EXPECT_EQ(defaults.machine_id, "/var/lib/dbus/machine-id");
    EXPECT_EQ(defaults.local_machine_id, "/usr/local/var/lib/dbus/machine-id");
    EXPECT_EQ(defaults.sys_vendor, "/sys/class/dmi/id/sys_vendor");
    EXPECT_EQ(defaults.product_name, "/sys/class/dmi/id/product_name");
    EXPECT_EQ(defaults.os_release, "/etc/os-release");
    EXPECT_EQ(defaults.usr_os_release, "/usr/lib/os-release");
    // There is no default settings file, and the source refuses paths without one, so real use has
    // to name a configuration home.
    EXPECT_TRUE(defaults.settings_file.empty());

    const ClientMetadataPaths configured("/home/u/.config");
    EXPECT_EQ(configured.settings_file, "/home/u/.config/Tesselink/TesselinkSettings.conf");
    EXPECT_EQ(configured.machine_id, defaults.machine_id);

    using namespace std::string_literals;
    // Refused are an empty home, a relative one and one with a NUL byte. The s suffix keeps the
    // bytes after the NUL, which a plain literal would lose when converted.
    for (const std::string& home : {""s, "home/u/.config"s, "/home/u\0x"s}) {
        SCOPED_TRACE(home);
        EXPECT_EQ(failure_of([&] { ClientMetadataPaths bad{fs::path(home)}; }), kConfigHomeError);
    }
}

TEST(NativeSpeechClientMetadataSource, ConstructionChecksTextsThenPaths) {
    using namespace std::string_literals;
    const ClientMetadataPaths good("/home/u/.config");
    ClientMetadataPaths relative = good;
    relative.os_release = "etc/os-release";
    ClientMetadataPaths with_nul = good;
    with_nul.sys_vendor = "/sys/vendor\0x"s;
    struct Case {
        const char* name;
        std::string version, application;
        ClientMetadataPaths paths;
        std::string_view failure;
    };
    // An empty failure means that construction succeeded. The malformed texts are an overlong form
    // of a full stop, the surrogate U+D800 and a three-byte character cut after two bytes. The row
    // with both an empty version and a relative path fixes the order of the checks: texts come
    // first.
    const Case cases[] = {
        {"good", "5.0.0.8194", "TesselinkASR", good, ""},
        {"empty version", "", "TesselinkASR", good, kMetadataTextError},
        {"empty application", "5.0.0.8194", "", good, kMetadataTextError},
        {"overlong form", "5.0.0.8194", "\xc0\xae", good, kMetadataTextError},
        {"surrogate", "\xed\xa0\x80", "TesselinkASR", good, kMetadataTextError},
        {"truncated", "5\xe4\xb8", "TesselinkASR", good, kMetadataTextError},
        {"texts before paths", "", "TesselinkASR", relative, kMetadataTextError},
        {"no settings file", "5.0.0.8194", "TesselinkASR", ClientMetadataPaths{},
         kMetadataPathsError},
        {"relative path", "5.0.0.8194", "TesselinkASR", relative, kMetadataPathsError},
        {"NUL in a path", "5.0.0.8194", "TesselinkASR", with_nul, kMetadataPathsError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] {
                      NativeSpeechClientMetadataSource source(c.version, c.application, c.paths);
                  }),
                  c.failure);
    }
}

TEST_F(ClientMetadata, TheMachineIdentityComesFromTheFirstUsableMachineIdFile) {
    struct Case {
        const char* name;
        std::optional<std::string> first, second;
        std::optional<std::string> want;  // none: a stored device id
    };
    // The second file is used only when the first is missing. A first file that exists but holds
    // nothing usable ends the search and leads to a stored device id, even with "bbbb" in the
    // second. At most 32 bytes count, and blanks and a byte-order mark are stripped before the
    // text is put in upper case.
    const Case cases[] = {
        {"32 digits and a newline", "0123456789abcdef0123456789abcdef\n", std::nullopt,
         "0123456789ABCDEF0123456789ABCDEF"},
        {"first missing", std::nullopt, "fedcba9876543210fedcba9876543210\n",
         "FEDCBA9876543210FEDCBA9876543210"},
        {"first wins", "aaaa\n", "bbbb\n", "AAAA"},
        {"cut at 32 bytes", "0123456789abcdef0123456789abcdefXYZ", std::nullopt,
         "0123456789ABCDEF0123456789ABCDEF"},
        {"blanks and a byte-order mark", "\xef\xbb\xbf  abc\t\n", std::nullopt, "ABC"},
        {"first empty", "", "bbbb\n", std::nullopt},
        {"first only blanks", " \n", "bbbb\n", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the id stored by an earlier row, so that the check for a missing config
        // directory holds for this row alone.
        fs::remove_all(root() / "config");
        fs::remove(paths_.machine_id);
        fs::remove(paths_.local_machine_id);
        if (c.first) write(paths_.machine_id, *c.first);
        if (c.second) write(paths_.local_machine_id, *c.second);
        const nlohmann::json device = parsed(device_text());
        const std::string mid = device.at("mid");
        EXPECT_EQ(device.at("m2"), mid);
        if (c.want) {
            EXPECT_EQ(mid, *c.want);
            // An identity read from a file must not leave a settings file behind.
            EXPECT_FALSE(fs::exists(root() / "config"));
        } else {
            EXPECT_TRUE(is_device_id(mid)) << mid;
            // The generated id has to be on disk in the same form in which it was reported.
            EXPECT_NE(read_file(paths_.settings_file).find("device_id=\"" + mid + "\""),
                      std::string::npos);
        }
    }
}

TEST_F(ClientMetadata, AnUnreadableFirstMachineIdFileIsNotPassedOver) {
    write(paths_.machine_id, "aaaa\n");
    write(paths_.local_machine_id, "bbbb\n");
    // The file exists but cannot be opened, which has to be treated differently from a missing
    // file: the second file with "bbbb" must not be used.
    ASSERT_EQ(::chmod(paths_.machine_id.c_str(), 0), 0);
    // Root reads a mode-000 file, so the reading runs as nobody.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    // Made before the fork, because the unprivileged child cannot create it in a directory that
    // belongs to root. When running as root it is then handed to the user the child becomes, so
    // that the child can store its id there.
    fs::create_directories(root() / "config");
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((root() / "config").c_str(), 65534, 65534), 0);
    }
    // Giving up root cannot be undone within a process, so the reading runs in a child that sends
    // its answer back through the pipe.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The order matters: groups and group id have to change while the process is still root,
        // for after setuid it no longer has the right to do so.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        std::string answer;
        // An exception must not leave the child, or it would run on into the test framework's
        // code. Its text is sent instead and fails the parsing in the parent.
        try {
            answer = describe().device;
        } catch (const std::exception& error) {
            answer = std::string("failed: ") + error.what();
        }
        const bool written = ::write(pipe_fds[1], answer.data(), answer.size()) ==
                             static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 2);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char piece[512];
    // Reads until end of file, which comes only because the parent has closed its own copy of the
    // write end.
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], piece, sizeof piece);
        if (got <= 0) break;
        answer.append(piece, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 3 means that the child could not give up root, and 2 that its answer was not
    // written in full.
    ASSERT_EQ(WEXITSTATUS(status), 0) << answer;
    const nlohmann::json device = parsed(answer);
    const std::string mid = device.at("mid");
    // Neither "AAAA" nor "BBBB" would pass as a device id, so this shows that a stored id was
    // used.
    EXPECT_TRUE(is_device_id(mid)) << mid;
}

TEST_F(ClientMetadata, HardwareNamesAreTrimmedAndEscaped) {
    struct Case {
        const char* name;
        std::optional<std::string> vendor, product;
        std::string want_vendor, want_product;  // as JSON text
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, R"("")", R"("")"},
        {"plain", "LENOVO\n", "20XW0055GE\n", R"("LENOVO")", R"("20XW0055GE")"},
        {"quote and control", "Acme \"Best\"\x01\n", "A\\B\tC\n", R"("Acme \"Best\"\u0001")",
         R"("A\\B\tC")"},
        {"non-ASCII", "\xe8\x81\x94\xe6\x83\xb3\n", "Caf\xc3\xa9", "\"\xe8\x81\x94\xe6\x83\xb3\"",
         "\"Caf\xc3\xa9\""},
        {"malformed UTF-8", "Ac\xffme", "x", "\"Ac\xef\xbf\xbdme\"", R"("x")"},
        {"cut at 4096 bytes", std::string(5000, 'v'), "x", "\"" + std::string(4096, 'v') + "\"",
         R"("x")"},
    };
    // A fixed machine id keeps the text predictable; without it each run would contain a generated
    // id.
    write(paths_.machine_id, "abcd\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(paths_.sys_vendor);
        fs::remove(paths_.product_name);
        if (c.vendor) write(paths_.sys_vendor, *c.vendor);
        if (c.product) write(paths_.product_name, *c.product);
        // Compares the text itself and not parsed JSON, so the key order and the escaping are
        // fixed too. The vendor fills both brand and maker, and the version is unknown because no
        // os-release file was written.
        EXPECT_EQ(device_text(),
                  "{\"brand\":" + c.want_vendor + ",\"m2\":\"ABCD\",\"maker\":" + c.want_vendor +
                      ",\"mid\":\"ABCD\",\"model\":" + c.want_product + ",\"os\":\"" +
                      system_name() + "\",\"os_version\":\"unknown\"}");
    }
}

TEST(OsReleaseVersion, TheLastVersionLineWins) {
    struct Case {
        const char* name;
        std::string content;
        std::u16string want;
    };
    // The value is whatever follows "VERSION_ID=" at the start of a line, and a later line
    // replaces an earlier one even when it is empty. One surrounding pair of quotes is removed, so
    // "1"2" in quotes yields 1"2, while a lone quote has no partner and stays. An empty result
    // becomes "unknown". Only the newline ends a line, hence the carriage return that remains in
    // the value.
    const Case cases[] = {
        {"quoted", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n", u"22.04"},
        {"bare", "VERSION_ID=12\nID=debian\n", u"12"},
        {"lone quote", "VERSION_ID=\"\n", u"\""},
        {"two quotes only", "VERSION_ID=\"\"\n", u"unknown"},
        {"two lines", "VERSION_ID=11\nVERSION_ID=12\n", u"12"},
        {"an empty last line wins", "VERSION_ID=12\nVERSION_ID=\n", u"unknown"},
        {"no newline at the end", "ID=x\nVERSION_ID=13", u"13"},
        {"carriage return stays", "VERSION_ID=14\r\n", u"14\r"},
        {"inner quotes stay", "VERSION_ID=\"1\"2\"\n", u"1\"2"},
        {"prefix needs the equals sign", "VERSION_ID\nVERSION_IDX=3\n", u"unknown"},
        {"leading blank", " VERSION_ID=5\n", u"unknown"},
        {"none", "NAME=x\n", u"unknown"},
        {"empty", "", u"unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os_release_version(c.content), c.want);
    }
}

TEST_F(ClientMetadata, OsReleaseFallsBackToTheSecondFile) {
    struct Case {
        const char* name;
        std::optional<std::string> etc, usr;
        std::string want;
    };
    // The second file is read only when the first is missing or empty. A first file without a
    // version gives "unknown" although the second has one. The same goes for a file above 65536
    // bytes, even with its version in the first line: it is refused as a whole and not cut.
    const Case cases[] = {
        {"etc", "VERSION_ID=\"22.04\"\n", "VERSION_ID=1\n", "22.04"},
        {"etc empty", "", "VERSION_ID=12\n", "12"},
        {"etc missing", std::nullopt, "VERSION_ID=12\n", "12"},
        {"both missing", std::nullopt, std::nullopt, "unknown"},
        {"etc without a version", "NAME=x\n", "VERSION_ID=12\n", "unknown"},
        {"etc over 65536 bytes", "VERSION_ID=1\n" + std::string(65536, '#'), "VERSION_ID=12\n",
         "unknown"},
    };
    write(paths_.machine_id, "abcd\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(paths_.os_release);
        fs::remove(paths_.usr_os_release);
        if (c.etc) write(paths_.os_release, *c.etc);
        if (c.usr) write(paths_.usr_os_release, *c.usr);
        EXPECT_EQ(parsed(device_text()).at("os_version"), c.want);
    }
}

TEST_F(ClientMetadata, TheSourceCachesOnlyASuccess) {
    // The bytes c3 a9 are a valid character but not ASCII, so the id is refused with an error and
    // not replaced by a stored one.
    write(paths_.machine_id, "ab\xc3\xa9\n");
    write(paths_.sys_vendor, "Acme\n");
    const auto source = make_client_metadata_source(paths_);
    // The second call has to fail like the first, and neither may create the settings file.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(failure_of([&] { (void)source->device_metadata(); }), kNonAsciiMachineId);
        EXPECT_FALSE(fs::exists(root() / "config"));
    }
    // The same source object succeeds once the file is corrected, which shows that the failure was
    // not remembered.
    write(paths_.machine_id, "abcd\n");
    const SpeechClientMetadata first = source->device_metadata();
    EXPECT_EQ(first.version, "5.0.0.8194");
    EXPECT_EQ(first.application, "TesselinkASR");
    EXPECT_EQ(parsed(first.device).at("mid"), "ABCD");
    EXPECT_EQ(parsed(first.device).at("brand"), "Acme");

    // Both files change after the success, yet the source must go on giving its first result in
    // full.
    write(paths_.machine_id, "ef\n");
    write(paths_.sys_vendor, "Other\n");
    EXPECT_EQ(source->device_metadata(), first);
}

TEST_F(ClientMetadata, ConcurrentCallersShareOneStoredDeviceId) {
    const auto source = make_client_metadata_source(paths_);
    // Each thread writes only to its own element, and the vectors are not resized while the
    // threads run, so no lock is needed.
    std::vector<std::string> devices(4);
    std::vector<std::string> failures(4);
    {
        // The threads are joined when this vector leaves the inner block, so the results are
        // complete before they are compared.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            callers.emplace_back([&, i] {
                try {
                    devices[i] = source->device_metadata().device;
                } catch (const std::exception& error) {
                    // An exception leaving a thread's function would end the whole test program,
                    // so its text is kept for the check after the join.
                    failures[i] = error.what();
                }
            });
        }
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(devices[i], devices[0]);
    }
    const std::string mid = parsed(devices[0]).at("mid");
    EXPECT_TRUE(is_device_id(mid)) << mid;
    // With an id already on disk, store_device_id() returns that one. It must be the id that the
    // callers were given.
    EXPECT_EQ(Tesselink::Storage::encode_utf8(store_device_id(paths_.settings_file)), mid);
}

TEST_F(ClientMetadata, TwoProcessesWithoutMachineIdAgreeOnOneDeviceId) {
    // Both children wait on one pipe, so they start storing at the same moment.
    int start[2];
    // Nothing is ever written to this pipe. A child's read returns 0 when the last write end is
    // closed, which releases both children together, and that is why each child first closes the
    // copy it inherited.
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    struct Child {
        pid_t pid = -1;
        int answer = -1;
    };
    Child children[2];
    for (Child& child : children) {
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        child.pid = ::fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            ::close(start[1]);
            char go = 0;
            // Only end of file is expected here; a byte or an error ends the child with status 3,
            // and the parent's check of the exit status fails.
            if (::read(start[0], &go, 1) != 0) ::_exit(3);
            std::string reply;
            try {
                reply =
                    "id:" + Tesselink::Storage::encode_utf8(store_device_id(paths_.settings_file));
            } catch (const std::exception& error) {
                reply = std::string("failed:") + error.what();
            }
            const bool written = ::write(answer[1], reply.data(), reply.size()) ==
                                 static_cast<ssize_t>(reply.size());
            ::_exit(written ? 0 : 2);
        }
        ::close(answer[1]);
        // The parent's write end is closed by now, before the next fork, so the second child does
        // not inherit it and the parent sees end of file as soon as this child exits.
        child.answer = answer[0];
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<std::string> replies;
    for (Child& child : children) {
        std::string reply;
        char piece[256];
        // Collects the reply up to end of file before waitpid, so a child is never waited for
        // while its answer is still unread.
        for (;;) {
            const ssize_t got = ::read(child.answer, piece, sizeof piece);
            if (got <= 0) break;
            reply.append(piece, static_cast<std::size_t>(got));
        }
        ::close(child.answer);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        replies.push_back(reply);
    }
    // Asked for after both children have ended, so this returns the id that one of them stored.
    const std::string on_disk =
        Tesselink::Storage::encode_utf8(store_device_id(paths_.settings_file));
    ASSERT_TRUE(is_device_id(on_disk)) << on_disk;
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        // A process that finds the settings file in use may give up, but only with the busy error.
        // One that succeeds must report the id on disk, never one of its own that was overwritten.
        if (reply.starts_with("failed:")) {
            EXPECT_EQ(reply, "failed:" + std::string(kDeviceSettingsBusy));
        } else {
            EXPECT_EQ(reply, "id:" + on_disk);
        }
    }
    // At least one of the two has to succeed.
    EXPECT_NE(replies[0].starts_with("failed:") && replies[1].starts_with("failed:"), true);
    // Nothing but the settings file may remain in the directory, so temporary or lock files used
    // while storing have to be gone.
    for (const auto& entry : fs::directory_iterator(paths_.settings_file.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "TesselinkSettings.conf") << name;
    }
}

}  // namespace
