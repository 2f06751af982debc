// The real host following the files beside its preferences while it runs:
// the skin source's watch sees the change, wakes the loop through its line,
// and the loop prepares the input-mode resources again.

#include <cstdlib>
#include <cstring>

#include "engine/builtin_shuangpin_schemes.h"
#include "host/tests/host_process_fixture.h"

namespace Tesselink::Linux {
namespace {

// The built-in default double-pinyin scheme, with "ai" and "ao" swapped when
// `swapped`: "hl" then spells hao, else "hk" does.
std::string default_scheme(bool swapped) {
    std::string scheme = input_engine::builtin_shuangpin_text(3);
    if (!swapped) return scheme;
    for (auto [from, to] : {std::pair{"ao=k\n", "ao=#\n"}, std::pair{"ai=l\n", "ai=k\n"},
                            std::pair{"ao=#\n", "ao=l\n"}}) {
        const auto at = scheme.find(from);
        if (at == std::string::npos) return {};
        scheme.replace(at, std::strlen(from), to);
    }
    return scheme;
}

class HostSkinWatch : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = address;
        // The host follows no desktop portal here.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        config_ = data_ + "/Tesselink/config/Tesselink-config.ini";
        scheme_ = config_.parent_path() / "Tesselink-custom-shuangpin.ini";
        std::filesystem::create_directories(config_.parent_path());
    }
    void TearDown() override {
        if (saved_bus_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        HostProcess::TearDown();
    }

    // Puts `text` in place in one step, as an editor saving the file does.
    void replace_scheme(const std::string& text) const {
        const std::filesystem::path next = data_ + "/next-scheme.ini";
        std::ofstream(next, std::ios::binary) << text;
        std::filesystem::rename(next, scheme_);
    }

    // The first candidate for `keys`, the composition cleared afterwards.
    std::string first_candidate(FrontEndPeerProcess& peer, const std::string& generation,
                                std::string_view keys) {
        const std::string head = snapshot_head(type(peer, generation, keys)).second;
        (void)tap(peer, generation, kEscape);
        return head;
    }

    std::filesystem::path config_;
    std::filesystem::path scheme_;
    std::optional<std::string> saved_bus_;
};

TEST_F(HostSkinWatch, RewritingTheCustomSchemeChangesHowKeysConvertOnceTheCompositionIsEmpty) {
    const std::string swapped = default_scheme(true);
    ASSERT_FALSE(swapped.empty());
    std::ofstream(config_, std::ios::binary)
        << "[Base]\nInputMethodType=0\nPinyinType=1\nShuangPinType=10\n";
    std::ofstream(scheme_, std::ios::binary) << swapped;

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    keep_alive(*peer);  // the skin files below change while the front end would be silent
    const std::string nihao = base64_encode("你好");
    ASSERT_EQ(first_candidate(*peer, generation, "nihl"), nihao);

    replace_scheme(default_scheme(false));
    // Nothing tells the front end when the new scheme is live: type until it is.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string head;
    while ((head = first_candidate(*peer, generation, "nihk")) != nihao &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(head, nihao);
    EXPECT_NE(first_candidate(*peer, generation, "nihl"), nihao);

    // And back: the rebuilt watch follows the file now in place.
    replace_scheme(swapped);
    const auto back = std::chrono::steady_clock::now() + kPatience;
    while ((head = first_candidate(*peer, generation, "nihl")) != nihao &&
           std::chrono::steady_clock::now() < back) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(head, nihao);

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
