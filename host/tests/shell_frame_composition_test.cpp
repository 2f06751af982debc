// "nihao" typed into the runtime over the real engine, handed to the GNOME Shell
// backend with a presentation of the default skin: the extension double on a private
// session bus receives the pictures the skin's compositions draw for that frame.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "display/shell/native_shell_surfaces.h"
#include "display/shell/shell_composition.h"
#include "display/shell/unpremultiply.h"
#include "host/tests/desktop_session_support.h"
#include "host/tests/typed_frame_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/shell_extension_double.h"

namespace Tesselink::Linux::Testing {
namespace {

using namespace std::chrono_literals;
namespace Fx = Skin::Fixtures;

// Turns a composed picture into the bytes expected at the extension, whose pictures are compared
// in the form unpremultiply_to_rgba gives. A failed conversion gives an empty vector, which cannot
// equal a picture that has bytes.
std::vector<std::uint8_t> straight(std::int32_t width, std::int32_t height, std::int32_t stride,
                                   std::shared_ptr<std::vector<unsigned char>> pixels) {
    const auto converted = unpremultiply_to_rgba({width, height, stride, std::move(pixels)});
    return converted ? *converted : std::vector<std::uint8_t>{};
}

// Adds a session bus of its own to the typed frame, so that the backend and the extension double
// meet there and not on the desktop's bus.
class ShellFrameComposition : public TypedFrameFixture {
protected:
    void SetUp() override {
        TypedFrameFixture::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/tesselink-shell-nihao-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        bus_dir_ = pattern;
        // The socket lies in the directory just made, which keeps runs side by side apart.
        const auto address = DesktopTesting::start_session_bus(bus_, (bus_dir_ / "bus").string());
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
    }
    void TearDown() override {
        // The daemon goes before the directory that holds its socket, and the base fixture last,
        // in the reverse order of SetUp.
        bus_.stop();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::filesystem::remove_all(bus_dir_);
        TypedFrameFixture::TearDown();
    }

    DesktopTesting::ChildProcess bus_;
    std::filesystem::path bus_dir_;
    std::string address_;
};

TEST_F(ShellFrameComposition, TheExtensionGetsTheDefaultSkinsPicturesOfNihao) {
    ASSERT_FALSE(Fx::pin_test_fonts().empty());
    NativeInputFrame frame;
    ASSERT_NO_FATAL_FAILURE(type_nihao(frame));
    const NativeModeStatus mode = runtime->controller().mode_status();

    std::string error;
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light, &error);
    ASSERT_TRUE(skin) << error;
    const auto presentation =
        std::make_shared<const NativeHostPresentation>(Fx::presentation_of(skin, 1.0));
    // The expected pictures are composed here from the same presentation and frame that the
    // backend gets below, so a difference in the bytes arises on the way to the extension.
    const auto candidate = compose_candidate_frame(*presentation, frame, 0, 0, nullptr);
    const auto toolbar =
        compose_toolbar_frame(*presentation, frame, -1, -1, true, toolbar_state_of(mode));
    ASSERT_TRUE(candidate);
    ASSERT_TRUE(toolbar);

    Peers::ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    // The double's answer is set before the backend starts, so it is ready for the first greeting.
    // Its scale of 1.0 is the one the presentation was made with.
    shell.set_hello(Peers::ShellExtensionDouble::Answer::reply,
                    R"({"v":1,"instance":"00112233445566778899aabbccddeeff","scale":1.0})");
    shell.set_auto_reports(true);

    HostSkinPublicationStore store;
    // Guards applied and linked, which the event callback writes and the waits read. All of them
    // are declared before the backend, so they outlive it and its callback.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t applied = 0;
    bool linked = false;
    NativeShellSurfaces::Options options;
    options.toolbar_switch = true;
    NativeShellSurfaces backend(
        store,
        [&](NativeSkinBackendEvent event) {
            std::lock_guard lock(mutex);
            if (event.kind == NativeSkinBackendEvent::kDisplay) linked = true;
            if (event.kind == NativeSkinBackendEvent::kApplied) ++applied;
            changed.notify_all();
            return true;
        },
        std::move(options));
    ASSERT_TRUE(backend.start());
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a link made before this wait began is not
        // missed.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return linked; }));
    }

    auto publication = std::make_shared<HostSkinPublication>();
    publication->generation = 3;
    publication->token = 1003;
    for (NativeSurfaceTarget* target :
         {&publication->surfaces.candidate, &publication->surfaces.toolbar}) {
        target->epoch = 1;
        target->revision = 1;
    }
    publication->presentation = presentation;
    // The backend was built over this store, so the publication is put there before it is staged.
    store.store(publication);
    ASSERT_TRUE(backend.stage(publication, frame, true, mode));
    {
        std::unique_lock lock(mutex);
        // Two applied events are awaited, matching the two surfaces given a target above.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return applied == 2; }));
    }
    // Stopped before the calls are read, so that the backend adds none while the loop goes through
    // them.
    backend.stop();

    std::size_t checked = 0;
    for (const auto& call : shell.calls()) {
        // Other calls, such as the greeting, carry no picture to compare.
        if (call.method != "Stage" && call.method != "Present") continue;
        SCOPED_TRACE(call.method);
        const auto doc = nlohmann::json::parse(call.description);
        if (doc.at("role") == "candidate") {
            EXPECT_EQ(doc.at("width"), candidate->width);
            EXPECT_EQ(doc.at("height"), candidate->height);
            EXPECT_EQ(doc.at("visible"), true);
            EXPECT_EQ(call.pixels, straight(candidate->width, candidate->height, candidate->stride,
                                            candidate->pixels));
        } else {
            EXPECT_EQ(doc.at("role"), "toolbar");
            EXPECT_EQ(doc.at("width"), toolbar->width);
            EXPECT_EQ(doc.at("height"), toolbar->height);
            EXPECT_EQ(call.pixels,
                      straight(toolbar->width, toolbar->height, toolbar->stride, toolbar->pixels));
        }
        ++checked;
    }
    // Without this count the loop would also pass on no calls at all. Four fits one Stage and one
    // Present for each of the two roles.
    EXPECT_EQ(checked, 4u);
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
