// Surface reports of the shell extension against a link that holds a staging pair, a
// shown pair, a menu and a panel. The input is report text in which "@S" stands for
// the link's session, "@E" for its epoch and "@T<n>", "@G<n>", "@R<n>" for the
// ticket, generation and last sent revision of surface n (0 to 5), so that most
// inputs reach the surfaces. A report that names no surface exactly as it was sent
// changes no surface and emits nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"

namespace {

using namespace Tesselink::Linux;

constexpr const char* kInstance = "00112233445566778899aabbccddeeff";
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// The constructor adds the surfaces in a fixed order that the placeholders rely on: 0 and 1 are
// the shown pair, 2 and 3 the staging pair, 4 the menu and 5 the panel. A surface put in between
// would shift the meaning of existing inputs.
struct Link {
    HostSkinPublicationStore store;
    std::size_t events = 0;
    NativeShellSurfaces::Impl impl{store,
                                   [this](NativeSkinBackendEvent) {
                                       ++events;
                                       return true;
                                   },
                                   {}};
    // These pointers refer to surfaces held by the book. They are followed only in expand(), which
    // runs before the handler, so a surface dropped by a report is not reached through them.
    std::vector<ShellSurface*> order;  // surface n of the placeholders

    static std::shared_ptr<const HostSkinPublication> publication(std::uint64_t generation) {
        auto made = std::make_shared<HostSkinPublication>();
        made->generation = generation;
        // Generation 6 gets token 1006 and generation 7 gets 1007, the same numbers the
        // constructor passes as retire for the surfaces of each pair.
        made->token = generation + 1000;
        made->presentation = std::make_shared<NativeHostPresentation>();
        for (NativeSurfaceTarget* target : {&made->surfaces.candidate, &made->surfaces.toolbar}) {
            target->epoch = 1;
            target->revision = 1;
        }
        return made;
    }

    ShellSurface& add(std::uint32_t role, std::uint64_t generation, std::uint64_t retire) {
        ShellSurface& surface = impl.book.create_surface(impl.context, role, generation, retire);
        // Taken before the push below, so surface n gets revision 100 + n. The revisions are all
        // different, which keeps a report for one surface from matching another by its revision.
        surface.sent_revision = 100 + order.size();
        surface.shown_revision = surface.sent_revision;
        order.push_back(&surface);
        return surface;
    }

    Link() {
        // The session is fixed in both impl and its context, because expand() writes kSession into
        // the report and names_a_surface() compares with it.
        impl.session_id = kSession;
        impl.context.session_id = kSession;
        impl.extension_name = ":1.7";
        impl.instance = kInstance;
        impl.context.link_epoch = 1;
        impl.context.display_epoch = {1, 1};

        const auto shown = publication(6);
        store.store(shown);
        for (std::uint32_t role = 0; role < 2; ++role) {
            ShellSurface& surface = add(role, 6, 1006);
            surface.publication = shown;
            surface.staged = surface.shown = surface.visible = true;
            surface.last_method = ShellProtocol::kPresent;
            impl.current[role] = surface.ticket;
        }
        const auto staging = publication(7);
        // The staging pair has its own publication, which is not put into the store: there
        // generation 6 stays current while generation 7 waits for its answers.
        impl.staging = NativeShellSurfaces::Impl::StagingPair{staging, {}, {}};
        for (std::uint32_t role = 0; role < 2; ++role) {
            ShellSurface& surface = add(role, 7, 1007);
            surface.publication = staging;
            surface.awaiting_answer = true;
            // No clock reading passes this value, so the answers cannot become overdue during a
            // run.
            surface.answer_deadline_ns = UINT64_MAX;
            surface.last_method = ShellProtocol::kStage;
            impl.staging->tickets[role] = surface.ticket;
        }
        // Generation 41 is repeated as the ticket of the menu's request, as 51 is in the panel's
        // frame and description below. The panel's own revision, 2, is separate from its surface's
        // sent revision, 105.
        ShellSurface& menu = add(ShellRole::kMenu, 41, 0);
        menu.menu = std::make_unique<ShellMenuState>();
        menu.menu->frame.alive = make_shared_flag(true);
        menu.menu->frame.request.ticket = 41;
        menu.menu->frame.request.items.resize(3);
        menu.staged = menu.shown = menu.visible = true;
        menu.last_method = ShellProtocol::kPresent;
        impl.current_menu = menu.ticket;
        ShellSurface& panel = add(ShellRole::kPanel, 51, 0);
        panel.panel_state = std::make_unique<ShellPanelState>();
        panel.panel_state->frame.alive = make_shared_flag(true);
        panel.panel_state->frame.panel_generation = 51;
        panel.panel_state->frame.panel_revision = 2;
        panel.panel = ShellPanelDescription{0, 51, 2, "p"};
        panel.staged = panel.shown = panel.visible = true;
        panel.last_method = ShellProtocol::kPresent;
        impl.current_panel = panel.ticket;
    }

    // Every field a report may change, surface by surface.
    using Fields = std::tuple<std::uint64_t, bool, bool, bool, bool, bool, std::string,
                              std::uint64_t, std::uint64_t, std::size_t>;
    // Values are copied out of the book, so a snapshot stays as it was when surfaces change or go.
    // An added or removed surface shows up as well, as the lists then differ.
    [[nodiscard]] std::vector<Fields> snapshot() const {
        std::vector<Fields> fields;
        for (const auto& [ticket, surface] : impl.book.surfaces()) {
            fields.emplace_back(ticket, surface->staged, surface->shown, surface->retiring,
                                surface->awaiting_answer, flag_set(surface->alive),
                                surface->last_method, surface->sent_revision,
                                surface->shown_revision, surface->retire_count);
        }
        return fields;
    }

    // One pass from left to right, in which inserted text is not scanned again. "@G4" becomes 41
    // and "@R5" becomes 105, while "@T6", an unknown letter or an "@" at the end is copied
    // unchanged.
    [[nodiscard]] std::string expand(const std::string& text) const {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '@' || i + 1 >= text.size()) {
                out += text[i];
                continue;
            }
            const char what = text[i + 1];
            if (what == 'S' || what == 'E') {
                out += what == 'S' ? kSession : "1";
                ++i;
                continue;
            }
            // The digit has to be below the number of surfaces, six here, or the index into order
            // would run past its end.
            if ((what == 'T' || what == 'G' || what == 'R') && i + 2 < text.size() &&
                text[i + 2] >= '0' && text[i + 2] < static_cast<char>('0' + order.size())) {
                const ShellSurface& surface = *order[static_cast<std::size_t>(text[i + 2] - '0')];
                out += std::to_string(what == 'T'   ? surface.ticket
                                      : what == 'G' ? surface.generation
                                                    : surface.sent_revision);
                // Skips the letter and the digit; the loop's own step passes the "@".
                i += 2;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    // Whether the report names a surface exactly as the link last sent it: session,
    // epoch, ticket, generation and role, and one of the revisions it may answer.
    [[nodiscard]] bool names_a_surface(const std::string& text) {
        const auto doc = nlohmann::json::parse(text, nullptr, false, false);
        if (!doc.is_object()) return false;
        // A missing member or one that is not a string reads as empty, which equals no decimal
        // number. A ticket sent as a bare number therefore names no surface.
        const auto text_of = [&](const char* key) {
            const auto it = doc.find(key);
            return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string{};
        };
        if (text_of("session") != kSession || text_of("epoch") != "1") return false;
        for (const auto& [ticket, surface] : impl.book.surfaces()) {
            // Once the ticket fits, this surface alone decides: a wrong generation, role or
            // revision ends the search with false.
            if (text_of("ticket") != std::to_string(ticket)) continue;
            if (text_of("generation") != std::to_string(surface->generation)) return false;
            if (text_of("role") != ShellProtocol::kRoleNames[surface->role]) return false;
            const std::string revision = text_of("revision");
            if (revision == std::to_string(surface->sent_revision) ||
                revision == std::to_string(surface->shown_revision)) {
                return true;
            }
            // Revisions kept for retiring also count as answers, but only the first retire_count
            // slots are in use.
            for (std::size_t i = 0; i < surface->retire_count; ++i) {
                if (revision == std::to_string(surface->retire_revisions[i])) return true;
            }
            return false;
        }
        return false;
    }
};

// Such a report is about the display and names no surface, yet it may change the link, so the
// caller leaves it out of the no-change check.
bool is_display_report(const std::string& text) {
    const auto doc = nlohmann::json::parse(text, nullptr, false, false);
    return doc.is_object() && doc.value("kind", nlohmann::json()) == "display";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Link link;
    const std::string report = link.expand(std::string(reinterpret_cast<const char*>(data), size));
    // Asked before the handler runs, as the report must be judged by the books it met and not by
    // those it leaves behind.
    const bool names = link.names_a_surface(report);
    const bool display = is_display_report(report);
    const auto before = link.snapshot();
    // An exception does not end the run: the comparison below still follows, so changes made
    // before the throw are noticed.
    try {
        link.impl.handle_event_payload(report.size(), report.c_str());
    } catch (const nlohmann::json::exception&) {
    }
    // The check goes one way only. A report that does name a surface may still change nothing, and
    // that is accepted.
    if (!names && !display && (link.snapshot() != before || link.events != 0)) {
        __builtin_trap();
    }
    // Whatever came, the next request turn runs on the books as they are now.
    link.impl.apply_requests();
    return 0;
}
