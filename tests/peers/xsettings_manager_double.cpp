/*
 * Plays the settings manager of one X screen and builds the bytes it serves. start() makes a
 * window, puts the property on it, takes the selection and only then announces itself;
 * set_settings() later replaces the property on that same window. The connection, window and atom
 * in Impl are shared by these calls, so start() comes first. The writer needs no connection: its
 * calls append records, and bytes() puts the property's header in front of them.
 */
#include "tests/peers/xsettings_manager_double.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Tesselink::Peers {
namespace {

// The 0 asks the server to create a missing atom; a failed request gives no reply and so
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Costs a round trip: it waits for the server's verdict instead of leaving the request queued.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

}  // namespace

struct XSettingsManagerDouble::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t settings_atom = XCB_ATOM_NONE;
};

XSettingsManagerDouble::XSettingsManagerDouble() : impl_(std::make_unique<Impl>()) {}
XSettingsManagerDouble::~XSettingsManagerDouble() {
    exit();
}

bool XSettingsManagerDouble::start(const std::vector<std::uint8_t>& settings, int screen_number) {
    int preferred = 0;
    impl_->connection = xcb_connect(nullptr, &preferred);
    xcb_connection_t* c = impl_->connection;
    // xcb_connect() returns an object even when it fails, so the error is asked for; exit() still
    // has to release that object.
    if (xcb_connection_has_error(c) != 0) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // With two screens, number 1 steps once and leaves rem at 1; number 2 steps twice, rem reaches
    // 0 and the start fails.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return false;
    const xcb_screen_t* screen = it.data;
    impl_->window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, impl_->window, screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    impl_->settings_atom = intern(c, "_XSETTINGS_SETTINGS");
    // The property is in place before the selection is taken, so a client that finds the owner
    // finds settings too.
    if (!set_settings(settings)) return false;
    const xcb_atom_t selection = intern(c, "_XSETTINGS_S" + std::to_string(screen_number));
    if (!checked(c,
                 xcb_set_selection_owner_checked(c, impl_->window, selection, XCB_CURRENT_TIME))) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = screen->root;
    message.type = intern(c, "MANAGER");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = selection;
    message.data.data32[2] = impl_->window;
    return checked(c, xcb_send_event_checked(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                             reinterpret_cast<const char*>(&message)));
}

bool XSettingsManagerDouble::set_settings(const std::vector<std::uint8_t>& settings) {
    if (impl_->connection == nullptr || impl_->window == 0) return false;
    // Format 8 makes the server pass the bytes on unswapped, so the byte order the writer chose
    // reaches the client.
    return checked(
        impl_->connection,
        xcb_change_property_checked(impl_->connection, XCB_PROP_MODE_REPLACE, impl_->window,
                                    impl_->settings_atom, impl_->settings_atom, 8,
                                    static_cast<std::uint32_t>(settings.size()), settings.data()));
}

void XSettingsManagerDouble::exit() {
    // A null connection marks the manager as ended, so the destructor may follow an explicit
    // exit().
    if (impl_->connection == nullptr) return;
    // The server handles a bare disconnect whenever it gets to it; destroying the
    // window and waiting for the answer means the selection has no owner once
    // exit() returns.
    if (impl_->window != 0)
        (void)checked(impl_->connection,
                      xcb_destroy_window_checked(impl_->connection, impl_->window));
    xcb_disconnect(impl_->connection);
    impl_->connection = nullptr;
    impl_->window = 0;
}

std::uint32_t XSettingsManagerDouble::window() const {
    return impl_->window;
}

// Writes the low `size` bytes of `value`: 258 in two bytes is 1, 2 with the most significant byte
// first and 2, 1 otherwise.
void XSettingsWriter::number(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        const int shift = msb_first_ ? (size - 1 - i) * 8 : i * 8;
        records_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Counts from the start of records_, which works because each record ends on a multiple of 4 and
// the header that bytes() adds is 12 bytes long.
void XSettingsWriter::pad() {
    while (records_.size() % 4 != 0) records_.push_back(0);
}

void XSettingsWriter::header(std::uint8_t type, const std::string& name) {
    records_.push_back(type);
    records_.push_back(0);
    // The length leaves out the padding: a 7-byte name is announced as 7, ends at offset 11 of the
    // record and gets one zero.
    number(name.size(), 2);
    records_.insert(records_.end(), name.begin(), name.end());
    pad();
    number(0, 4);  // last-change serial
    ++count_;
}

XSettingsWriter& XSettingsWriter::integer(const std::string& name, std::int32_t value) {
    header(0, name);
    number(static_cast<std::uint32_t>(value), 4);
    return *this;
}

XSettingsWriter& XSettingsWriter::string(const std::string& name, const std::string& value) {
    header(1, name);
    number(value.size(), 4);
    records_.insert(records_.end(), value.begin(), value.end());
    pad();
    return *this;
}

XSettingsWriter& XSettingsWriter::color(const std::string& name) {
    header(2, name);
    // Four 16-bit channels, the first and the last at full: opaque red.
    number(0xffff, 2);
    number(0, 2);
    number(0, 2);
    number(0xffff, 2);
    return *this;
}

// Fills a second writer, so number() keeps the byte order and this one can still take more
// records. With two records, an `announced` of 5 writes the count 5 over the same two.
std::vector<std::uint8_t> XSettingsWriter::bytes(std::int64_t announced) const {
    XSettingsWriter out(msb_first_);
    out.records_.push_back(msb_first_ ? 1 : 0);
    out.records_.insert(out.records_.end(), 3, 0);
    out.number(7, 4);  // serial
    out.number(announced >= 0 ? static_cast<std::uint64_t>(announced) : count_, 4);
    out.records_.insert(out.records_.end(), records_.begin(), records_.end());
    return out.records_;
}

}  // namespace Tesselink::Peers
