// Pointer, key and clipboard reports of the shell extension against a link that holds
// a candidate window and a toolbar in place, a menu and a panel on screen, and a copy
// and a paste in flight. The first byte picks the surface and the report's kind; the
// rest is the report's own members as JSON, under a valid envelope. Whatever the
// members say, nothing crashes and each clipboard request ends at most once.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"

namespace {

using namespace Tesselink::Linux;

constexpr const char* kKinds[] = {"pointer", "key", "clipboard"};

// Tickets are expected to count up from 1 in order of creation, so the surface of role r has
// ticket r + 1. The lookups find(3) for the menu and find(4) for the panel, and find(role + 1) in
// the entry point, depend on that order.
struct Link {
    HostSkinPublicationStore store;
    std::size_t clipboard_results = 0;
    NativeShellSurfaces::Impl impl{store,
                                   [this](const NativeSkinBackendEvent& event) {
                                       // Only the end of a copy or paste is counted. Other events
                                       // are accepted and forgotten, so they cannot disturb the
                                       // total checked at the end.
                                       if (event.kind == NativeSkinBackendEvent::kPanel &&
                                           (event.panel.kind == NativePanelEvent::kCopyFinished ||
                                            event.panel.kind == NativePanelEvent::kPasteFinished)) {
                                           ++clipboard_results;
                                       }
                                       return true;
                                   },
                                   {}};

    Link() {
        impl.extension_name = ":1.7";
        impl.instance = "00112233445566778899aabbccddeeff";
        impl.context.link_epoch = 1;
        impl.context.display_epoch = {1, 1};
        auto presentation = std::make_shared<NativeHostPresentation>();
        presentation->serial = 10;
        auto publication = std::make_shared<HostSkinPublication>();
        // The same generation, 10, is given to the surfaces of roles 0 and 1 below, so that
        // reports for them match what the store holds.
        publication->generation = 10;
        publication->presentation = presentation;
        store.store(publication);
        NativeInputFrame frame;
        frame.shown = true;
        frame.preedit = u"ni";
        frame.revision = NativeRevision::from_value(1);
        impl.held_frame = ShellFrameRequest{frame, true, {}, 1};
        for (std::uint32_t role = 0; role < 4; ++role) {
            // Roles 0 and 1 share generation 10, while the menu gets 22 and the panel 23. Those
            // two numbers come back below in the menu request's ticket, the panel's description
            // and frame, and both clipboard flights, and have to be changed together.
            const std::uint64_t generation = role < 2 ? 10 : 20 + role;
            ShellSurface& surface = impl.book.create_surface(impl.context, role, generation, 5);
            surface.sent_revision = surface.shown_revision = role + 1;
            surface.shown = true;
            surface.visible = true;
            surface.last_method = "Present";
            surface.publication = publication;
            surface.frame_anchor = compose_frame_anchor(*presentation, frame);
            if (role < 2) impl.current[role] = surface.ticket;
        }
        ShellSurface& toolbar = *impl.book.find(impl.current[1]);
        toolbar.toolbar_items = std::vector<ShellToolbarItem>{
            {0, 0, 20, 20, 3, u"tip", 1, -1, true}, {20, 0, 40, 20, 4, u"", -2, 2, true}};
        ShellSurface& menu = *impl.book.find(3);
        menu.menu = std::make_unique<ShellMenuState>();
        menu.menu->frame.alive = make_shared_flag(true);
        menu.menu->frame.request.ticket = 22;
        menu.menu->frame.request.items.resize(3);
        // Commands run from 1 to 3, so the items can be told apart and none has command 0.
        for (std::size_t i = 0; i < 3; ++i) menu.menu->frame.request.items[i].command = i + 1;
        menu.menu->scroll.configure({0, 0, 1280, 720}, {0, 0, 202, 110}, 1.0);
        impl.current_menu = menu.ticket;
        ShellSurface& panel = *impl.book.find(4);
        panel.panel = ShellPanelDescription{0, 23, 1, "p"};
        panel.panel_state = std::make_unique<ShellPanelState>();
        panel.panel_state->frame.alive = make_shared_flag(true);
        panel.panel_state->frame.panel_generation = 23;
        panel.panel_state->frame.panel_revision = 1;
        panel.panel_state->frame.width = 200;
        panel.panel_state->frame.height = 120;
        impl.current_panel = panel.ticket;
        for (std::uint8_t operation : {ShellClipboardOp::kCopy, ShellClipboardOp::kPaste}) {
            // Each flight sits at the index of its own operation and names the panel's ticket with
            // panel generation 23 and revision 1, the values set on the panel above.
            impl.clipboard[operation] =
                ShellClipboardFlight{{operation, "t", 23, 1, false}, panel.ticket, 4};
            // The largest possible deadline, so that no clock reading passes it during the run.
            impl.clipboard[operation]->deadline_ns = UINT64_MAX;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // With one byte of input the range is empty, which parses to a discarded value and ends the
    // run at the object test.
    nlohmann::json report = nlohmann::json::parse(data + 1, data + size, nullptr, false, false);
    if (!report.is_object()) return 0;
    Link link;
    // Byte 6, for example, gives role 6 % 4 = 2, the menu, and kind (6 / 4) % 3 = 1, "key". The
    // twelve values from 0 to 11 cover each pairing of role and kind once.
    const std::uint32_t role = data[0] % 4;
    // Read only while the report is put together, before the handler gets a chance to drop the
    // surface.
    const ShellSurface& surface = *link.impl.book.find(role + 1);
    // The envelope is written over whatever the input had under these names, so the fuzzed members
    // cannot spoil it. Epoch, ticket, generation and revision go in as decimal strings, the
    // version as a number.
    report["v"] = 1;
    report["kind"] = kKinds[(data[0] / 4) % 3];
    report["session"] = link.impl.session_id;
    report["role"] = ShellProtocol::kRoleNames[role];
    report["epoch"] = "1";
    report["ticket"] = std::to_string(surface.ticket);
    report["generation"] = std::to_string(surface.generation);
    report["revision"] = std::to_string(surface.sent_revision);
    // This stands outside the try because the parser has already refused invalid UTF-8, on which
    // dump would throw.
    const std::string text = report.dump();
    try {
        link.impl.handle_event_payload(text.size(), text.c_str());
    } catch (const nlohmann::json::exception&) {
    }
    // Ends whatever the report left in flight, so it has to run before the count. If the report
    // ended the copy, this ends the paste and the total is 1 + 1 = 2; a request ended twice would
    // make it 3.
    link.impl.fail_clipboard_requests();
    // The two requests in flight end exactly once each, by the report or the drop.
    if (link.clipboard_results != 2) __builtin_trap();
    return 0;
}
