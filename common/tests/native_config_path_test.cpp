/*
 * Checks where the settings file is looked for and what is read out of it. The path tests vary
 * XDG_DATA_HOME and HOME and compare the resolved path with a table. The SettingsFile tests write
 * small ini texts into a temporary directory made for each test and read them back through the
 * functions under test. Environment variables and the stored service hosts belong to the whole
 * process, so a scope guard restores the former and the test that fills the latter clears them
 * before it ends.
 */
#include "common/native_config_path.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

using namespace std::string_literals;

// Expected paths in the first test are a base directory plus this tail, so its cases differ only
// in the base.
constexpr const char* kTail = "/Tesselink/config/Tesselink-config.ini";

// Sets or clears one environment variable for the test's lifetime.
class ScopedEnv {
public:
    // The old value is copied before the variable changes, because the pointer from getenv may not
    // survive setenv. A value of nullopt unsets the variable, which is a different case from
    // setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again, not left behind empty.
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; callers pass literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// Gives the home directory of the real user's password entry, or an empty string if there is no
// entry or it names no directory. Expectations built on it hold for whatever account runs the
// tests.
std::string password_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(NativeConfigPath, ChoosesTheBaseDirectoryFromTheEnvironment) {
    const std::string passwd_share =
        (std::filesystem::path(password_home()) / ".local/share").lexically_normal().string();
    struct Case {
        const char* name;
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::string want;
    };
    // An absolute data home wins and is normalised: "//data//y/../x" becomes "/data/x". A relative
    // or empty one is passed over in favour of HOME plus ".local/share", and a relative or unset
    // HOME in favour of the password entry.
    const Case cases[] = {
        {"data home", "/data/x", "/home/u", "/data/x"s + kTail},
        {"trailing slash", "/data/x/", std::nullopt, "/data/x"s + kTail},
        {"dot element", "/data/./x", std::nullopt, "/data/x"s + kTail},
        {"dot-dot and doubled slashes", "//data//y/../x", std::nullopt, "/data/x"s + kTail},
        {"relative data home", "data", "/home/u", "/home/u/.local/share"s + kTail},
        {"empty data home, no HOME", "", std::nullopt, passwd_share + kTail},
        {"relative HOME", std::nullopt, "home/u", passwd_share + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both guards live for one pass of the loop, so no case inherits the environment of the
        // one before.
        const ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(native_config_path(), c.want);
    }
}

TEST(NativeConfigPath, IsEmptyWhenTheUserHasNoPasswordEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without an entry";
    const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home("HOME", std::nullopt);
    constexpr uid_t kUnknownUser = 54321;
    // The test means something only if this uid really has no entry; otherwise a home directory
    // would be found.
    ASSERT_EQ(::getpwuid(kUnknownUser), nullptr);
    // Changing the uid as root cannot be undone, so it happens in a child and later tests keep
    // their rights. The child leaves through _exit, which skips the test framework's exit work,
    // and reports by code: 0 for an empty path, 1 for any other path, 2 if setuid failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setuid(kUnknownUser) != 0) ::_exit(2);
        ::_exit(native_config_path().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code is defined only for a child that ended normally, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, which therefore has to be a writable
        // array.
        char pattern[] = "/tmp/settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The file name is fixed, so a second call in one test replaces the earlier text. The
    // temporary stream is closed at the end of its statement, which puts the bytes on disk before
    // the path is returned.
    std::string write(const std::string& text) {
        const std::string path = dir_ + "/Tesselink-config.ini";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(SettingsFile, NonVoiceContextIsOnOnlyForExactlyOneOrTrue) {
    struct Case {
        const char* name;
        std::string value_line;
        bool want;
    };
    // Plain text counts in lower case only, and quoting keeps the blank that makes " 1" differ
    // from "1". In the typed cases the doubled backslashes put the escape sequences themselves
    // into the file, so the reader has to decode them.
    const Case cases[] = {
        {"text 1", "NonVoiceContextEnabled=1", true},
        {"text true", "NonVoiceContextEnabled=true", true},
        {"text TRUE", "NonVoiceContextEnabled=TRUE", false},
        {"text True", "NonVoiceContextEnabled=True", false},
        {"quoted space 1", "NonVoiceContextEnabled=\" 1\"", false},
        {"yes", "NonVoiceContextEnabled=yes", false},
        {"typed int 1", "NonVoiceContextEnabled=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)", true},
        {"typed bool true", "NonVoiceContextEnabled=@Variant(\\0\\0\\0\\x1\\x1)", true},
        {"typed double 1", "NonVoiceContextEnabled=@Variant(\\0\\0\\0\\x6?\\xf0\\0\\0\\0\\0\\0\\0)",
         true},
        {"list", "NonVoiceContextEnabled=1, 1", false},
        {"missing key", "Other=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speech_non_voice_context_enabled(write("[Speech]\n" + c.value_line + "\n")),
                  c.want);
    }
    EXPECT_FALSE(speech_non_voice_context_enabled(dir_ + "/missing.ini"));
    EXPECT_FALSE(speech_non_voice_context_enabled(""));
}

TEST_F(SettingsFile, HostSettingsComeFromTheFileOrTheDefaults) {
    const std::string path = write("[Key]\nQuickDelPhrase=1\nSwitchChiEngInput=0x11\n");
    // Fields not set here keep their defaults, so comparing whole structures also shows that
    // absent keys leave them alone. The hexadecimal 0x11 reads as 16 + 1 = 17.
    HostKeySettings want;
    want.quick_del_phrase = 1;
    want.switch_chi_eng_input = 17;
    EXPECT_EQ(read_host_settings(path), want);

    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(read_host_settings("Tesselink-config.ini"), want);  // relative to the cwd
    // Leaves the directory before TearDown removes it, or the process would go on in a deleted
    // one.
    ASSERT_EQ(::chdir("/"), 0);

    EXPECT_EQ(read_host_settings(""), HostKeySettings{});
    // The s suffix keeps the NUL and the x in the string. Code that stopped at the NUL would open
    // the existing file and return its values instead of the defaults.
    EXPECT_EQ(read_host_settings(path + "\0x"s), HostKeySettings{});
    EXPECT_EQ(read_host_settings(dir_ + "/missing.ini"), HostKeySettings{});
}

TEST_F(SettingsFile, HostSettingsFromASnapshotMatchTheFile) {
    const std::string path = write("[Key]\nQuickDelPhrase=2\nSwitchChiEngInput=0x11\n");
    const Storage::Unix::IniSnapshot snapshot(path, true, Storage::IniUtf8Mode::replace);
    EXPECT_EQ(read_host_settings(snapshot), read_host_settings(path));
    // Without this check the comparison above would also pass if both overloads returned the
    // defaults.
    EXPECT_EQ(read_host_settings(snapshot).quick_del_phrase, 2);
    const Storage::Unix::IniSnapshot missing(dir_ + "/missing.ini", true,
                                             Storage::IniUtf8Mode::replace);
    EXPECT_EQ(read_host_settings(missing), HostKeySettings{});
}

TEST_F(SettingsFile, ServiceHostsAreValidHostNamesOrNone) {
    struct Case {
        const char* name;
        std::string text;
        SpeechServiceHosts want;
    };
    // The two hosts are judged separately: an empty online host leaves the unified one in place.
    // An empty pair of braces stands for two empty hosts.
    const Case cases[] = {
        {"both",
         "[Speech]\nOnlineServiceHost=asr.example.org\nUnifiedServiceHost=api.example.org\n",
         {"asr.example.org", "api.example.org"}},
        {"only online", "[Speech]\nOnlineServiceHost=asr.example.org\n", {"asr.example.org", ""}},
        {"empty",
         "[Speech]\nOnlineServiceHost=\nUnifiedServiceHost=api.example.org\n",
         {"", "api.example.org"}},
        {"invalid", "[Speech]\nOnlineServiceHost=a..b\nUnifiedServiceHost=api example\n", {}},
        {"url is not a host", "[Speech]\nOnlineServiceHost=\"https://asr.example.org\"\n", {}},
        {"list", "[Speech]\nOnlineServiceHost=a.org, b.org\n", {}},
        {"other group", "[General]\nOnlineServiceHost=asr.example.org\n", {}},
        {"no file content", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_speech_service_hosts(write(c.text)), c.want);
    }
    EXPECT_EQ(read_speech_service_hosts(dir_ + "/missing.ini"), SpeechServiceHosts{});
}

TEST_F(SettingsFile, ServiceHostsAreReadOnceFromTheConfigPath) {
    const std::string config = dir_ + "/Tesselink/config/Tesselink-config.ini";
    std::filesystem::create_directories(std::filesystem::path(config).parent_path());
    std::ofstream(config, std::ios::binary) << "[Speech]\nUnifiedServiceHost=api.example.org\n";
    const ScopedEnv data("XDG_DATA_HOME", dir_);
    // Passing nullopt forgets the stored hosts, so the next call reads the file. XDG_DATA_HOME has
    // to point at the test directory by then.
    set_speech_service_hosts_for_testing(std::nullopt);
    EXPECT_EQ(speech_service_hosts(), (SpeechServiceHosts{"", "api.example.org"}));
    // The file changes while a result is stored; the old host below shows that it is not read
    // again until the store is cleared.
    std::ofstream(config, std::ios::binary) << "[Speech]\nUnifiedServiceHost=other.example.org\n";
    EXPECT_EQ(speech_service_hosts().unified, "api.example.org");
    set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.test", ""});
    EXPECT_EQ(speech_service_hosts(), (SpeechServiceHosts{"asr.test", ""}));
    set_speech_service_hosts_for_testing(std::nullopt);
    EXPECT_EQ(speech_service_hosts().unified, "other.example.org");
    // Clears the store once more, so that later tests do not see hosts from this directory.
    set_speech_service_hosts_for_testing(std::nullopt);
}

TEST(NativeConfigPath, TheDataRootHoldsTheConfigFolder) {
    struct Case {
        const char* name;
        std::filesystem::path config_file;
        std::filesystem::path want;
    };
    // The root lies two levels above the file, whatever the file is called:
    // "/srv/t/config/other.ini" gives "/srv/t". For "config/c.ini" nothing is left after two
    // steps, so the root is empty.
    const Case cases[] = {
        {"default", "/home/u/.local/share/Tesselink/config/Tesselink-config.ini",
         "/home/u/.local/share/Tesselink"},
        {"elsewhere", "/srv/t/config/other.ini", "/srv/t"},
        {"relative", "config/c.ini", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(data_root_of(c.config_file), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
