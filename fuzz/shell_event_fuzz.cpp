// Event payloads of the shell extension against a link that holds a few surfaces:
// the envelope parser, then the payload handler. A payload the parser refuses and
// that is no display report changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "display/shell/native_shell_surfaces_impl.h"

namespace {

using namespace Tesselink::Linux;

constexpr const char* kInstance = "00112233445566778899aabbccddeeff";

// Both store and events are declared before impl, which is built with the one and counts into the
// other through its callback. Members are initialised in this order and destroyed in reverse, so
// moving impl up would let it use them outside their lifetime.
struct Link {
    HostSkinPublicationStore store;
    std::size_t events = 0;
    NativeShellSurfaces::Impl impl{store,
                                   [this](NativeSkinBackendEvent) {
                                       ++events;
                                       return true;
                                   },
                                   {}};

    Link() {
        impl.extension_name = ":1.7";
        impl.instance = kInstance;
        impl.context.link_epoch = 1;
        impl.context.display_epoch = {1, 1};
        // Even roles are shown and odd roles await an answer: role 2 is shown at revision 3 with
        // generation 12, role 3 waits at revision 4 with generation 13.
        for (std::uint32_t role = 0; role < 4; ++role) {
            ShellSurface& surface = impl.book.create_surface(impl.context, role, 10 + role, 20);
            surface.sent_revision = role + 1;
            surface.shown_revision = role + 1;
            surface.shown = role % 2 == 0;
            surface.awaiting_answer = role % 2 == 1;
            surface.last_method = role == 1 ? "Stage" : "Present";
            if (role == ShellRole::kPanel) surface.panel = ShellPanelDescription{1, 13, 1, "p"};
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Link link;
    const auto* text = reinterpret_cast<const char*>(data);
    const auto envelope = parse_shell_event(size, text);
    // Counted before the handler runs, since it may add or drop surfaces.
    const std::size_t surfaces = link.impl.book.surfaces().size();
    try {
        link.impl.handle_event_payload(size, text);
    } catch (const nlohmann::json::exception&) {
    }
    bool display = false;
    try {
        // Parsed with exceptions off: malformed text gives a discarded value, which is no object,
        // and a missing kind gives null, which differs from "display".
        const auto doc = nlohmann::json::parse(text, text + size, nullptr, false, false);
        display = doc.is_object() && doc.value("kind", nlohmann::json()) == "display";
    } catch (const nlohmann::json::exception&) {
    }
    // An accepted envelope or a display report may change the link, so for those the run only
    // shows that handling them does not crash.
    if (!envelope && !display) {
        if (link.events != 0 || link.impl.book.surfaces().size() != surfaces ||
            link.impl.context.link_epoch != 1 || link.impl.context.display_epoch[0] != 1 ||
            link.impl.context.display_epoch[1] != 1) {
            __builtin_trap();
        }
    }
    return 0;
}
