#include "speech/runtime/runtime_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/sha256.h"
#include "speech/runtime/native_speech_paths.h"
#include "speech/tests/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;
using Tesselink::Testing::ScopedEnvironment;
using Tesselink::Testing::TempDir;

constexpr const char* kOrlaneVariable = "TESSELINK_ORLANE_CONFIG_PATH";

TEST(NativeSpeechPaths, ServiceConfigurationFileComesFromTheEnvironment) {
    const std::string long_path = "/" + std::string(4095, 'c');
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool throws;
        fs::path want;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false, {}},
        {"empty", "", false, {}},
        {"absolute", "/etc/tesselink/orlane.json", false, "/etc/tesselink/orlane.json"},
        {"relative", "etc/orlane.json", true, {}},
        {"4096 bytes", long_path, false, long_path},
        {"4097 bytes", long_path + "c", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.set(kOrlaneVariable, c.value);
        if (c.throws) {
            try {
                const NativeSpeechPaths paths("/d/config.ini", "/opt/tl", "/c", "/d");
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& error) {
                EXPECT_EQ(std::string(error.what()), kServiceConfigurationPathError);
            }
            continue;
        }
        const NativeSpeechPaths paths("/d/Tesselink/config/Tesselink-config.ini", "/opt/tl",
                                      "/home/u/.cache", "/home/u/.local/share");
        EXPECT_EQ(paths.preferences_file, "/d/Tesselink/config/Tesselink-config.ini");
        EXPECT_EQ(paths.program_directory, "/opt/tl");
        EXPECT_EQ(paths.hotword_cache_directory, "/home/u/.cache/Tesselink/cache/asr/hotwords");
        EXPECT_EQ(paths.offline_model_directory,
                  "/home/u/.local/share/Tesselink/models/asr/sensevoice-int8-20240717");
        EXPECT_EQ(paths.service_configuration_file, c.want);
    }
}

TEST(NativeSpeechPaths, DirectoryVariablesCountOnlyWhenAbsolute) {
    struct Case {
        const char* name;
        std::optional<std::string> data, cache, config;
        fs::path want_data, want_cache, want_config;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, "/h/.local/share", "/h/.cache",
         "/h/.config"},
        {"absolute", "/x/data", "/x/cache", "/x/config", "/x/data", "/x/cache", "/x/config"},
        {"relative", "x/data", "x/cache", "x/config", "/h/.local/share", "/h/.cache", "/h/.config"},
        {"empty", "", "", "", "/h/.local/share", "/h/.cache", "/h/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        environment.set("HOME", "/h");
        environment.set("XDG_DATA_HOME", c.data);
        environment.set("XDG_CACHE_HOME", c.cache);
        environment.set("XDG_CONFIG_HOME", c.config);
        environment.set(kOrlaneVariable, std::nullopt);
        const SpeechDirectories directories = speech_directories_from_environment();
        EXPECT_EQ(directories.home, "/h");
        EXPECT_EQ(directories.data_home, c.want_data);
        EXPECT_EQ(directories.cache_home, c.want_cache);
        EXPECT_EQ(directories.config_home, c.want_config);
        const NativeSpeechPaths paths = native_speech_paths("/opt/tl");
        EXPECT_EQ(paths.hotword_cache_directory, c.want_cache / "Tesselink/cache/asr/hotwords");
        EXPECT_EQ(paths.offline_model_directory,
                  c.want_data / "Tesselink/models/asr/sensevoice-int8-20240717");
        EXPECT_EQ(paths.preferences_file, c.want_data / "Tesselink/config/Tesselink-config.ini");
    }
}

TEST(NativeSpeechPaths, RelativeHomeFallsBackToThePasswordDatabase) {
    ScopedEnvironment environment;
    environment.set("HOME", "relative/home");
    const SpeechDirectories directories = speech_directories_from_environment();
    EXPECT_NE(directories.home, "relative/home");
    EXPECT_TRUE(directories.home.empty() || directories.home.has_root_directory());
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// An RSA public key in PEM form; made once, since key generation is slow under
// the sanitizers.
const std::string& public_key_pem() {
    static const std::string pem = [] {
        std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(2048));
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return text;
    }();
    return pem;
}

OfflineProviderProbe loaded_probe() {
    OfflineProviderProbe probe = probe_offline_provider();
    probe.loadable = true;
    probe.recognition_available = true;
    probe.error.clear();
    return probe;
}

std::string report(bool present, const std::string& sha256, const OfflineProviderProbe& probe) {
    return std::string(R"({"offline":{"abi":1,"error":")") + probe.error +
           R"(","expected_build":")" + probe.expected_build + R"(","loadable":)" +
           (probe.loadable ? "true" : "false") + R"(,"recognition_available":)" +
           (probe.recognition_available ? "true" : "false") + R"(},"public_key":{"present":)" +
           (present ? "true" : "false") + R"(,"sha256":")" + sha256 +
           R"("},"schema":1,"version":{"client_code":8194,"full":"5.0.0.8194"}})";
}

class RuntimeCheck : public ::testing::Test {
protected:
    fs::path key_file() const { return dir_.path() / "data/rsa_public_key.pem"; }
    void write_key(const std::string& bytes) const {
        ASSERT_TRUE(Tesselink::Testing::write_file(key_file(), bytes));
    }
    TempDir dir_{"runtime-check"};
};

TEST_F(RuntimeCheck, AProviderMissingBesideTheProgramIsReportedAbsent) {
    const OfflineProviderProbe probe = probe_offline_provider();
    EXPECT_EQ(probe.abi, 1u);
    ASSERT_EQ(probe.expected_build.size(), 64u);
    EXPECT_EQ(probe.expected_build.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(probe.loadable);
    EXPECT_FALSE(probe.recognition_available);
    EXPECT_EQ(probe.error, kOfflineProviderAbsent);
}

TEST_F(RuntimeCheck, AGoodKeyWithoutProviderIsPresentButNotOk) {
    write_key(public_key_pem());
    const RuntimeCheckResult result = check_runtime(dir_.path());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, report(true, Tesselink::Linux::sha256_hex(public_key_pem()),
                                  probe_offline_provider()));
}

TEST_F(RuntimeCheck, AGoodKeyAndALoadedProviderAreOk) {
    write_key(public_key_pem());
    RuntimeCheckPorts ports;
    ports.probe = loaded_probe;
    const RuntimeCheckResult result = check_runtime(dir_.path(), ports);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text,
              report(true, Tesselink::Linux::sha256_hex(public_key_pem()), loaded_probe()));
}

TEST_F(RuntimeCheck, AKeyThatCannotEncryptIsPresentButNotOk) {
    const std::string not_a_key = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    write_key(not_a_key);
    RuntimeCheckPorts ports;
    ports.probe = loaded_probe;
    const RuntimeCheckResult result = check_runtime(dir_.path(), ports);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, report(true, Tesselink::Linux::sha256_hex(not_a_key), loaded_probe()));
}

TEST_F(RuntimeCheck, UnusableKeyFilesAreNotPresent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& key)> make;
        std::function<void(const fs::path& key)> after_read;
    };
    const auto grow = [](const fs::path& key) {
        const int fd = ::open(key.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    };
    const auto touch = [](const fs::path& key) {
        const timespec times[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, key.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"no key", [](const fs::path&) {}, nullptr},
        {"65537 bytes",
         [](const fs::path& key) {
             std::string big = public_key_pem();
             big.resize(65537, '\n');
             ASSERT_TRUE(Tesselink::Testing::write_file(key, big));
         },
         nullptr},
        {"symbolic link",
         [](const fs::path& key) {
             const fs::path target = key.parent_path() / "real.pem";
             ASSERT_TRUE(Tesselink::Testing::write_file(target, public_key_pem()));
             fs::create_symlink(target, key);
         },
         nullptr},
        {"directory", [](const fs::path& key) { fs::create_directories(key); }, nullptr},
        {"grown between the two status reads",
         [](const fs::path& key) {
             ASSERT_TRUE(Tesselink::Testing::write_file(key, public_key_pem()));
         },
         grow},
        {"rewritten between the two status reads",
         [](const fs::path& key) {
             ASSERT_TRUE(Tesselink::Testing::write_file(key, public_key_pem()));
         },
         touch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("runtime-check");
        const fs::path key = dir.path() / "data/rsa_public_key.pem";
        fs::create_directories(key.parent_path());
        c.make(key);
        RuntimeCheckPorts ports;
        ports.probe = loaded_probe;
        if (c.after_read) ports.after_key_read = [&] { c.after_read(key); };
        const RuntimeCheckResult result = check_runtime(dir.path(), ports);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, report(false, "", loaded_probe()));
    }
}

TEST_F(RuntimeCheck, AKeyOfExactly65536BytesIsRead) {
    std::string key = public_key_pem();
    key.resize(65536, '\n');
    write_key(key);
    RuntimeCheckPorts ports;
    ports.probe = loaded_probe;
    const RuntimeCheckResult result = check_runtime(dir_.path(), ports);
    EXPECT_EQ(result.text, report(true, Tesselink::Linux::sha256_hex(key), loaded_probe()));
}

TEST_F(RuntimeCheck, ARelativeOrEmptyProgramDirectoryHasNoKey) {
    write_key(public_key_pem());
    for (const fs::path& directory : {fs::path(), fs::path("relative/dir")}) {
        SCOPED_TRACE(directory.string());
        RuntimeCheckPorts ports;
        ports.probe = loaded_probe;
        bool read = false;
        ports.after_key_read = [&] { read = true; };
        const RuntimeCheckResult result = check_runtime(directory, ports);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(read);
        EXPECT_EQ(result.text, report(false, "", loaded_probe()));
    }
}

TEST_F(RuntimeCheck, AProviderErrorIsQuotedInTheReport) {
    RuntimeCheckPorts ports;
    ports.probe = [] {
        OfflineProviderProbe probe = probe_offline_provider();
        probe.error = std::string(kOfflineProviderMismatch);
        return probe;
    };
    const RuntimeCheckResult result = check_runtime(dir_.path(), ports);
    EXPECT_NE(result.text.find(R"("error":"offline provider ABI/build mismatch")"),
              std::string::npos);
}

}  // namespace
