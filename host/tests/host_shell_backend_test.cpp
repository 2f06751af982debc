// The real host on GNOME Wayland without an X display: it draws through the shell
// extension double on a private session bus, and typing never waits for it.

#include <chrono>

#include "host/tests/host_shell_session.h"
#include "tests/peers/shell_extension_double.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;

class HostShellBackend : public HostShellSession {
protected:
    HostShellBackend() : HostShellSession("ubuntu:GNOME") {}

    void expect_nihao(FrontEndPeerProcess& peer, const std::string& generation) {
        const auto head = snapshot_head(type(peer, generation, "nihao"));
        EXPECT_EQ(head.second, base64_encode("你好"));
        (void)tap(peer, generation, 0xff1b);  // Escape: the composition is dropped
    }
};

TEST_F(HostShellBackend, TypesOnWhileTheExtensionComesAndGoes) {
    auto shell = std::make_unique<Peers::ShellExtensionDouble>(bus_address_);
    ASSERT_TRUE(shell->ok());
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_TRUE(shell->wait_for_hellos(1, 10s));
    expect_nihao(*peer, generation);

    shell.reset();  // the shell goes away
    expect_nihao(*peer, generation);

    shell = std::make_unique<Peers::ShellExtensionDouble>(bus_address_);
    ASSERT_TRUE(shell->ok());
    EXPECT_TRUE(shell->wait_for_hellos(1, 10s));
    expect_nihao(*peer, generation);
}

}  // namespace
}  // namespace Tesselink::Linux
