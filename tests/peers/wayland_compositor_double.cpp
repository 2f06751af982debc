/*
 * Plays the compositor side of the two data-control protocols for tests, with one thread owning
 * the wl_display and the objects on it. Public methods wrap their work in a lambda and hand it to
 * Impl::run, which queues it, wakes loop_thread through an eventfd and waits for it to execute.
 * Client requests arrive on that same thread through the *_dispatch functions, so selection,
 * devices, sources and binds need no lock; only the command queue has one. Both protocols share
 * one set of handlers, and a Family picks the interface tables. Selection changes made by requests
 * or by take_selection go through set_selection, which cancels the old source and announces the
 * new one to each device.
 */
#include "tests/peers/wayland_compositor_double.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <wayland-server.h>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace Tesselink::Peers {
namespace {

// Both data-control protocols number their requests and events alike.
enum ManagerRequest : std::uint32_t { kCreateSource = 0, kGetDevice = 1, kManagerDestroy = 2 };
enum DeviceRequest : std::uint32_t { kSetSelection = 0, kDeviceDestroy = 1, kSetPrimary = 2 };
enum DeviceEvent : std::uint32_t { kDataOffer = 0, kSelection = 1, kFinished = 2, kPrimary = 3 };
enum SourceRequest : std::uint32_t { kSourceOffer = 0, kSourceDestroy = 1 };
enum SourceEvent : std::uint32_t { kSend = 0, kCancelled = 1 };
enum OfferRequest : std::uint32_t { kReceive = 0, kOfferDestroy = 1 };
enum OfferEvent : std::uint32_t { kOfferType = 0 };

// A string argument that still fits a 4096-byte libwayland message.
constexpr std::size_t kMaxWireString = 4000;

// The interface tables of one protocol. Handlers create objects from the family of the manager or
// device they act on, so an ext client gets ext offers even when a wlr client owns the selection.
struct Family {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};
const Family kExt{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                  &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};
const Family kWlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                  &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};

}  // namespace

struct WaylandCompositorDouble::Impl {
    // One clipboard source, made by a client or by take_selection. A null resource means no client
    // object stands behind it (any longer), so nothing may be posted to it; the record stays
    // readable either way.
    struct Source {
        Impl* impl = nullptr;
        wl_resource* resource = nullptr;
        const Family* family = nullptr;
        SourceRecord record;
    };
    struct Device {
        wl_resource* resource = nullptr;
        const Family* family = nullptr;
    };

    Options options;
    std::filesystem::path directory;
    std::string path;
    wl_display* display = nullptr;
    wl_event_loop* loop = nullptr;
    // The global created from this keeps pointing at it, so it has to live as long as the global
    // does, which is why it is a member and not a local of the constructor.
    wl_interface wlr_announced{};  // the wlr manager at the version the options name
    wl_global* seat_global = nullptr;
    wl_global* ext_global = nullptr;
    wl_global* wlr_global = nullptr;
    // Counter that interrupts the poll in loop_thread. Several writes before a read add up to one
    // wakeup, so the reader has to take the whole command queue each time.
    Linux::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::thread thread;
    bool started = false;

    // Shared between the caller and the compositor thread.
    std::mutex mutex;
    std::vector<std::packaged_task<void()>> commands;
    std::atomic<bool> stopping{false};
    std::atomic<bool> frozen{false};

    // Compositor thread only (commands run there too).
    std::vector<std::unique_ptr<Source>> sources;  // records outlive their resources
    // Points into sources, whose elements are held by unique_ptr, so it stays valid when that
    // vector grows. Null means nothing is selected.
    Source* selection = nullptr;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Bind> binds;

    // Executes work on the compositor thread and blocks until it has finished, which is what lets
    // callers capture locals by reference. It needs loop_thread to be running, and a call from
    // that thread would wait for itself.
    void run(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex);
            // Queued before the eventfd is written, so the wakeup cannot come ahead of the command
            // it announces.
            commands.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        if (::write(wake.get(), &one, sizeof one) < 0) return;
        done.wait();
    }

    // Alternates between queued commands and client requests until stopping is set. Commands run
    // even while frozen; otherwise set_frozen(false) could never take effect.
    void loop_thread() {
        while (!stopping) {
            pollfd fds[2] = {{wake.get(), POLLIN, 0}, {wl_event_loop_get_fd(loop), POLLIN, 0}};
            // While frozen only the eventfd is watched. Polling the event loop too would return at
            // once for as long as unread client data waited, and the thread would spin. The 50 ms
            // limit bounds each wait.
            if (::poll(fds, frozen ? 1 : 2, 50) < 0 && errno != EINTR) break;
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                if (::read(wake.get(), &count, sizeof count) < 0) {
                }
                std::vector<std::packaged_task<void()>> ready;
                {
                    std::lock_guard lock(mutex);
                    // Takes the whole queue under the lock and runs it outside, so other callers
                    // can queue work while a task executes.
                    ready.swap(commands);
                }
                for (auto& task : ready) {
                    task();
                    wl_display_flush_clients(display);
                }
            }
            // Zero timeout because the poll above has done the waiting. Testing frozen after the
            // commands means that once set_frozen(true) has run, not even this pass reads
            // requests. The flush below still happens, so events keep going out.
            if (!frozen) wl_event_loop_dispatch(loop, 0);
            wl_display_flush_clients(display);
        }
    }

    // Tells one device about the current selection through a new offer.
    void announce_selection(Device& device) {
        if (selection == nullptr) {
            wl_resource_post_event(device.resource, kSelection, nullptr);
            return;
        }
        // The order is fixed by the protocol: make_offer introduces the offer object, its mime
        // types follow, and only then does the selection event name it.
        wl_resource* offer = make_offer(device);
        if (offer == nullptr) return;
        for (const auto& type : selection->record.mime_types)
            wl_resource_post_event(offer, kOfferType, type.c_str());
        wl_resource_post_event(device.resource, kSelection, offer);
    }

    // Creates an offer on the device's client and announces it there, without mime types and
    // without selecting it; callers add what they need. Returns null if the resource cannot be
    // created. Id 0 makes libwayland pick a server-side id.
    wl_resource* make_offer(Device& device) {
        wl_client* client = wl_resource_get_client(device.resource);
        wl_resource* offer = wl_resource_create(client, device.family->offer,
                                                wl_resource_get_version(device.resource), 0);
        if (offer == nullptr) return nullptr;
        // The offer carries the Impl and not a source, so a later receive goes to whatever source
        // is selected at that moment, even through an older offer.
        wl_resource_set_dispatcher(offer, offer_dispatch, nullptr, this, nullptr);
        wl_resource_post_event(device.resource, kDataOffer, offer);
        return offer;
    }

    // Replaces the selection; null clears it. The previous source is cancelled only if its client
    // object still exists, so one made by take_selection is never marked cancelled. The client
    // that set the selection gets the new offer as well.
    void set_selection(Source* source) {
        // Selecting the same source again must not cancel it. This also makes clearing an empty
        // selection silent.
        if (source == selection) return;
        if (selection != nullptr && selection->resource != nullptr) {
            selection->record.cancelled = true;
            wl_resource_post_event(selection->resource, kCancelled);
        }
        selection = source;
        for (auto& device : devices) announce_selection(*device);
    }

    // Valid for seat, manager, device and offer resources, whose user data is the Impl. A source
    // resource stores its Source instead and has to go through source_of.
    static Impl& of(wl_resource* resource) {
        return *static_cast<Impl*>(wl_resource_get_user_data(resource));
    }

    static int manager_dispatch(const void*, void* target, std::uint32_t opcode, const wl_message*,
                                wl_argument* args) {
        auto* manager = static_cast<wl_resource*>(target);
        Impl& impl = of(manager);
        // The interface name tells the protocols apart. It also works for a wlr manager announced
        // at a raised version, since resources are created from kWlr.manager and the name is
        // compared by content.
        const Family* family =
            wl_resource_get_class(manager) == std::string_view("ext_data_control_manager_v1")
                ? &kExt
                : &kWlr;
        wl_client* client = wl_resource_get_client(manager);
        const int version = wl_resource_get_version(manager);
        if (opcode == kCreateSource) {
            wl_resource* resource = wl_resource_create(client, family->source, 1, args[0].n);
            if (resource == nullptr) return 0;
            auto source = std::make_unique<Source>();
            source->impl = &impl;
            source->resource = resource;
            source->family = family;
            // The user data is a raw pointer to the heap object, which does not move when the
            // unique_ptr is moved into sources below.
            wl_resource_set_dispatcher(resource, source_dispatch, nullptr, source.get(),
                                       source_destroyed);
            impl.sources.push_back(std::move(source));
        } else if (opcode == kGetDevice) {
            wl_resource* resource = wl_resource_create(client, family->device, version, args[0].n);
            if (resource == nullptr) return 0;
            auto device = std::make_unique<Device>();
            device->resource = resource;
            device->family = family;
            wl_resource_set_dispatcher(resource, device_dispatch, nullptr, &impl, device_destroyed);
            impl.devices.push_back(std::move(device));
            // A new device learns the current selection at once, or gets a null selection if there
            // is none, without waiting for the next change.
            impl.announce_selection(*impl.devices.back());
        } else if (opcode == kManagerDestroy) {
            wl_resource_destroy(manager);
        }
        return 0;
    }

    static Source* source_of(wl_resource* resource) {
        return resource == nullptr ? nullptr
                                   : static_cast<Source*>(wl_resource_get_user_data(resource));
    }

    static int device_dispatch(const void*, void* target, std::uint32_t opcode, const wl_message*,
                               wl_argument* args) {
        auto* device = static_cast<wl_resource*>(target);
        Impl& impl = of(device);
        if (opcode == kSetSelection) {
            // An object argument points at the wl_object that begins a wl_resource, hence the
            // cast. A null argument passes through source_of and clears the selection.
            impl.set_selection(source_of(reinterpret_cast<wl_resource*>(args[0].o)));
        } else if (opcode == kDeviceDestroy) {
            wl_resource_destroy(device);
        }
        return 0;
    }

    // Runs whether the client destroyed the device or disconnected. The entry has to go, since
    // every later announcement posts to each resource in devices. It is matched by resource
    // because the user data is the shared Impl.
    static void device_destroyed(wl_resource* resource) {
        Impl& impl = of(resource);
        std::erase_if(impl.devices,
                      [&](const auto& device) { return device->resource == resource; });
    }

    static int source_dispatch(const void*, void* target, std::uint32_t opcode, const wl_message*,
                               wl_argument* args) {
        auto* resource = static_cast<wl_resource*>(target);
        Source* source = source_of(resource);
        if (opcode == kSourceOffer) {
            // Types keep the order in which they were offered. One added after the source became
            // the selection is recorded, but devices see it only in the next announcement.
            source->record.mime_types.emplace_back(args[0].s != nullptr ? args[0].s : "");
        } else if (opcode == kSourceDestroy) {
            wl_resource_destroy(resource);
        }
        return 0;
    }

    static void source_destroyed(wl_resource* resource) {
        Source* source = source_of(resource);
        // Cleared first so that paste, receive and set_selection stop posting to a resource that
        // is about to be freed. The Source itself stays in sources for the tests to inspect.
        source->resource = nullptr;
        source->record.destroyed = true;
        // A client that destroys the selection's source gives up the selection.
        Impl& impl = *source->impl;
        // During shutdown the clients are being torn down one after another, so the devices are
        // not told about the lost selection.
        if (impl.selection == source && !impl.stopping) {
            impl.selection = nullptr;
            for (auto& device : impl.devices) impl.announce_selection(*device);
        }
    }

    static int offer_dispatch(const void*, void* target, std::uint32_t opcode, const wl_message*,
                              wl_argument* args) {
        auto* offer = static_cast<wl_resource*>(target);
        Impl& impl = of(offer);
        if (opcode == kReceive) {
            // The requested type is passed on without comparing it with the recorded ones. Posting
            // the event duplicates the descriptor, so the copy received here still has to be
            // closed below; left open, it would keep the reader from ever seeing end of file. With
            // no live source, closing it gives the reader end of file straight away.
            if (impl.selection != nullptr && impl.selection->resource != nullptr)
                wl_resource_post_event(impl.selection->resource, kSend, args[0].s, args[1].h);
            ::close(args[1].h);
        } else if (opcode == kOfferDestroy) {
            wl_resource_destroy(offer);
        }
        return 0;
    }

    // Accepts and ignores every seat request; the resource only needs some dispatcher for
    // libwayland to call.
    static int seat_dispatch(const void*, void*, std::uint32_t, const wl_message*, wl_argument*) {
        return 0;
    }

    static void bind_seat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto& impl = *static_cast<Impl*>(data);
        wl_resource* seat =
            wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        if (seat == nullptr) return;
        wl_resource_set_dispatcher(seat, seat_dispatch, nullptr, &impl, nullptr);
        impl.binds.push_back({"wl_seat", version});
        wl_resource_post_event(seat, 0, 0u);  // capabilities: none
    }

    // Shared by both managers. The resource takes the version the client bound, which for wlr may
    // be above the one in family.manager, and devices and offers inherit it.
    static void bind_manager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id,
                             const Family& family) {
        auto& impl = *static_cast<Impl*>(data);
        wl_resource* manager =
            wl_resource_create(client, family.manager, static_cast<int>(version), id);
        if (manager == nullptr) return;
        wl_resource_set_dispatcher(manager, manager_dispatch, nullptr, &impl, nullptr);
        impl.binds.push_back({family.manager->name, version});
    }
    static void bind_ext(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        bind_manager(client, data, version, id, kExt);
    }
    static void bind_wlr(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        bind_manager(client, data, version, id, kWlr);
    }
};

// Builds everything on the calling thread and starts the compositor thread last, so no locking is
// needed here. Each failure returns early with started still false, and the destructor copes with
// whatever was set up by then.
WaylandCompositorDouble::WaylandCompositorDouble(Options options)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.options = options;
    impl.frozen = options.frozen;
    char pattern[] = "/tmp/tesselink-wl-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    impl.directory = pattern;
    impl.path = impl.directory / "wayland-0";
    impl.display = wl_display_create();
    if (impl.display == nullptr || !impl.wake.valid()) return;
    impl.loop = wl_display_get_event_loop(impl.display);

    Linux::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated. It has 24
    // characters of directory plus 10 for "/wayland-0", 34 in all, well within the 108 bytes of
    // sun_path on Linux.
    std::strncpy(address.sun_path, impl.path.c_str(), sizeof address.sun_path - 1);
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return;
    // Ownership passes only on success; on failure listener still closes the socket.
    if (wl_display_add_socket_fd(impl.display, listener.get()) != 0) return;
    (void)listener.release();  // the display owns it now

    if (options.seat)
        impl.seat_global =
            wl_global_create(impl.display, &wl_seat_interface, 1, &impl, Impl::bind_seat);
    if (options.ext_version > 0)
        impl.ext_global =
            wl_global_create(impl.display, kExt.manager, static_cast<int>(options.ext_version),
                             &impl, Impl::bind_ext);
    if (options.wlr_version > 0) {
        // Announcing a newer version than ours needs a description that claims it.
        impl.wlr_announced = *kWlr.manager;
        // wl_global_create refuses a version above the one in the interface description. With
        // wlr_version 5, for example, the copy says 5 and the call is accepted.
        impl.wlr_announced.version = static_cast<int>(options.wlr_version);
        impl.wlr_global =
            wl_global_create(impl.display, &impl.wlr_announced,
                             static_cast<int>(options.wlr_version), &impl, Impl::bind_wlr);
    }
    impl.thread = std::thread([&impl] { impl.loop_thread(); });
    impl.started = true;
}

WaylandCompositorDouble::~WaylandCompositorDouble() {
    Impl& impl = *impl_;
    // Set before the wakeup so the loop ends on its next check, and left set so that
    // source_destroyed stays quiet while the clients are destroyed below.
    impl.stopping = true;
    if (impl.thread.joinable()) {
        const std::uint64_t one = 1;
        if (::write(impl.wake.get(), &one, sizeof one) < 0) {
        }
        // After the join this thread is the only one touching the display, so the teardown can
        // call libwayland directly.
        impl.thread.join();
    }
    if (impl.display != nullptr) {
        // wl_display_destroy does not destroy clients, so they go first. Their destroy callbacks
        // use sources and devices, which live until impl_ is released after this body.
        wl_display_destroy_clients(impl.display);
        wl_display_destroy(impl.display);
    }
    std::error_code ignored;
    if (!impl.directory.empty()) std::filesystem::remove_all(impl.directory, ignored);
}

bool WaylandCompositorDouble::ok() const {
    return impl_->started;
}

// Set as soon as the directory exists, so a non-empty path does not prove that anything is
// listening; ok() tells that.
const std::string& WaylandCompositorDouble::socket_path() const {
    return impl_->path;
}

Linux::UniqueFd WaylandCompositorDouble::add_client_socket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    Linux::UniqueFd ours(pair[0]);
    Linux::UniqueFd theirs(pair[1]);
    bool made = false;
    // wl_client_create owns the descriptor only if it succeeds. Until then both ends belong to the
    // UniqueFds and are closed on the failure return.
    impl_->run([&] { made = wl_client_create(impl_->display, ours.get()) != nullptr; });
    if (!made) return {};
    (void)ours.release();
    return theirs;
}

std::vector<WaylandCompositorDouble::Bind> WaylandCompositorDouble::binds() {
    std::vector<Bind> out;
    impl_->run([&] { out = impl_->binds; });
    return out;
}

// Copies the records on the compositor thread, in creation order, including destroyed sources and
// those made by take_selection.
std::vector<WaylandCompositorDouble::SourceRecord> WaylandCompositorDouble::sources() {
    std::vector<SourceRecord> out;
    impl_->run([&] {
        for (const auto& source : impl_->sources) out.push_back(source->record);
    });
    return out;
}

std::vector<std::string> WaylandCompositorDouble::selection_mime_types() {
    std::vector<std::string> out;
    impl_->run([&] {
        if (impl_->selection != nullptr) out = impl_->selection->record.mime_types;
    });
    return out;
}

void WaylandCompositorDouble::set_frozen(bool frozen) {
    impl_->run([&] { impl_->frozen = frozen; });
}

// Withdraws the global; seat resources already bound stay. Resetting the pointer makes a second
// call harmless.
void WaylandCompositorDouble::remove_seat() {
    impl_->run([&] {
        if (impl_->seat_global != nullptr) wl_global_destroy(impl_->seat_global);
        impl_->seat_global = nullptr;
    });
}

void WaylandCompositorDouble::remove_managers() {
    impl_->run([&] {
        if (impl_->ext_global != nullptr) wl_global_destroy(impl_->ext_global);
        if (impl_->wlr_global != nullptr) wl_global_destroy(impl_->wlr_global);
        impl_->ext_global = nullptr;
        impl_->wlr_global = nullptr;
    });
}

// Only posts the event. The devices stay listed, and keep receiving announcements, until their
// client destroys them.
void WaylandCompositorDouble::finish_devices() {
    impl_->run([&] {
        for (auto& device : impl_->devices) wl_resource_post_event(device->resource, kFinished);
    });
}

void WaylandCompositorDouble::send_unknown_selection() {
    impl_->run([&] {
        // The device object itself stands where an offer belongs: an object the
        // client knows, but never as an offer.
        for (auto& device : impl_->devices)
            wl_resource_post_event(device->resource, kSelection, device->resource);
    });
}

void WaylandCompositorDouble::send_offers(std::size_t count, std::size_t mime_types,
                                          std::size_t mime_length) {
    impl_->run([&] {
        std::vector<wl_client*> broken;
        for (auto& device : impl_->devices) {
            for (std::size_t i = 0; i < count; ++i) {
                wl_resource* offer = impl_->make_offer(*device);
                if (offer == nullptr) continue;
                for (std::size_t t = 0; t < mime_types; ++t) {
                    std::string type = "type/" + std::to_string(t);
                    // Pads to the requested length: for t = 3 and mime_length 10, "type/3" has 6
                    // characters and gets 4 more, "type/3xxxx". A mime_length below the size of
                    // the prefix and number leaves the string longer than asked.
                    if (type.size() < mime_length) type.append(mime_length - type.size(), 'x');
                    wl_resource_post_event(offer, kOfferType, type.c_str());
                }
                // Flushing after each offer keeps a large count from piling up in the connection
                // buffer.
                wl_display_flush_clients(impl_->display);
            }
            // libwayland-server cannot carry a message that big; it marks the
            // client broken and drops it at its next request. Dropping it now
            // keeps the outcome independent of what the client sends next.
            if (mime_length > kMaxWireString)
                broken.push_back(wl_resource_get_client(device->resource));
        }
        // Done after the loop because destroying a client runs device_destroyed, which erases from
        // the devices vector being iterated.
        for (wl_client* client : broken) wl_client_destroy(client);
    });
}

// These offers carry no mime types, and the regular selection is left as it is.
void WaylandCompositorDouble::send_primary_offers(std::size_t count) {
    impl_->run([&] {
        for (auto& device : impl_->devices) {
            for (std::size_t i = 0; i < count; ++i) {
                wl_resource* offer = impl_->make_offer(*device);
                if (offer != nullptr) wl_resource_post_event(device->resource, kPrimary, offer);
            }
        }
    });
}

void WaylandCompositorDouble::take_selection(const std::vector<std::string>& mime_types) {
    impl_->run([&] {
        auto source = std::make_unique<Impl::Source>();
        // The resource stays null, which marks a source without a client: receive requests for it
        // just get their descriptor closed, and paste returns an invalid descriptor.
        source->impl = impl_.get();
        source->record.mime_types = mime_types;
        impl_->sources.push_back(std::move(source));
        impl_->set_selection(impl_->sources.back().get());
    });
}

// Asks the selection's client to write mime_type into a pipe, whether or not it offered that type.
// It returns invalid if the pipe fails, nothing is selected, or the source has no client object.
Linux::UniqueFd WaylandCompositorDouble::paste(const std::string& mime_type) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    Linux::UniqueFd read_end(pipe[0]);
    Linux::UniqueFd write_end(pipe[1]);
    bool sent = false;
    impl_->run([&] {
        Impl::Source* source = impl_->selection;
        if (source == nullptr || source->resource == nullptr) return;
        // The event carries a duplicate of the write end. The local one closes on return, so the
        // reader can reach end of file once the client closes its copy.
        wl_resource_post_event(source->resource, kSend, mime_type.c_str(), write_end.get());
        sent = true;
    });
    if (!sent) return {};
    return read_end;
}

}  // namespace Tesselink::Peers
