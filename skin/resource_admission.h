#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Skin {

class ResourceAdmission;

// One lease of bytes from a ResourceAdmission. Held only through the
// std::shared_ptr that ResourceAdmission::reserve returns; the bytes go back to
// the budget when the last reference goes away, on whatever thread that is.
struct ResourceReservation {
    ~ResourceReservation();
    ResourceReservation(const ResourceReservation&) = delete;
    ResourceReservation& operator=(const ResourceReservation&) = delete;

    // Changes the lease to `new_bytes`: a growth is reserved from the same budget
    // (false, and nothing changed, when the budget refuses), a shrink gives the
    // surplus back at once. The lease must not be shared with another thread yet.
    [[nodiscard]] bool resize(std::uint64_t new_bytes);

    const std::shared_ptr<ResourceAdmission> admission;  // keeps the budget alive
    std::uint64_t bytes = 0;

private:
    friend class ResourceAdmission;
    ResourceReservation(std::shared_ptr<ResourceAdmission> owner, std::uint64_t count)
        : admission(std::move(owner)), bytes(count) {}
};

// The host's one byte budget for everything built from skin packages. Always
// owned by a std::shared_ptr (reserve throws std::bad_weak_ptr otherwise). There
// is no lock: any thread may reserve and any thread may release.
class ResourceAdmission : public std::enable_shared_from_this<ResourceAdmission> {
public:
    // Throws std::invalid_argument for a budget of 0.
    explicit ResourceAdmission(std::uint32_t limit);

    // A lease of `bytes`, or an empty pointer (and refused() + 1) when the rest of
    // the budget cannot cover it. A request of 0 bytes always succeeds.
    [[nodiscard]] std::shared_ptr<ResourceReservation> reserve(std::uint64_t bytes);

    [[nodiscard]] std::uint64_t limit() const { return limit_; }
    [[nodiscard]] std::uint64_t used() const { return used_.load(); }
    [[nodiscard]] std::uint64_t peak() const { return peak_.load(); }  // never lowered
    [[nodiscard]] std::uint64_t refused() const { return refused_.load(); }

private:
    friend struct ResourceReservation;
    void release(std::uint64_t bytes) { used_.fetch_sub(bytes); }

    const std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};  // invariant: never above limit_
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<std::uint64_t> refused_{0};
};

// Deleter of an admitted buffer: ties a lease to the buffer it pays for. Found
// again through std::get_deleter by whoever holds a copy of the buffer.
template <typename T>
struct AdmittedBufferDeleter {
    std::shared_ptr<ResourceReservation> reservation;  // empty: unbudgeted buffer
    // Set when an already shared buffer was admitted again: that earlier owner
    // still frees the buffer, so this deleter only lets go of it.
    std::shared_ptr<const void> owner;

    void operator()(T* buffer) {
        if (owner) {
            owner.reset();
        } else {
            delete buffer;
        }
        reservation.reset();
    }
};

extern template struct AdmittedBufferDeleter<std::string>;
extern template struct AdmittedBufferDeleter<const std::string>;
extern template struct AdmittedBufferDeleter<std::vector<unsigned char>>;

// A new empty string whose lease covers `bytes`; empty when the budget refuses.
// With no admission the string is unbudgeted.
[[nodiscard]] std::shared_ptr<std::string> make_admitted_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes);

// `bytes` copies of `fill`, paid for by a lease of `bytes`; empty when refused.
[[nodiscard]] std::shared_ptr<std::string> make_admitted_filled_string(
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes, char fill);

// The same string object, paid for by `admission` with at least `bytes`. A buffer
// that already holds such a lease of this admission comes back unchanged; any
// other gets a new lease and is kept alive through its earlier owner. Empty when
// the budget refuses; the caller's buffer is then left untouched. With no buffer
// or no admission the buffer comes back as it was.
[[nodiscard]] std::shared_ptr<const std::string> admit_shared_buffer(
    std::shared_ptr<const std::string>&& buffer,
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t bytes);

}  // namespace Tesselink::Skin
