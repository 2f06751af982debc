#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;

namespace Tesselink::Skin {
struct Archive;
class ResourceAdmission;
}  // namespace Tesselink::Skin

namespace Tesselink::Linux {

// A skin's private fonts: sealed memory files registered in a fontconfig
// configuration of their own, never in the process's default one. Immutable;
// shared read-only between threads. Always owned by a std::shared_ptr.
class NativeSkinFonts : public std::enable_shared_from_this<NativeSkinFonts> {
public:
    struct Impl;
    explicit NativeSkinFonts(std::unique_ptr<Impl> impl);
    ~NativeSkinFonts();
    NativeSkinFonts(const NativeSkinFonts&) = delete;
    NativeSkinFonts& operator=(const NativeSkinFonts&) = delete;

    // A new pango context (the caller owns one reference) that sees the skin's
    // fonts, set up for `cr`. The context owns the font set, so layouts made from
    // it keep working after every other owner is gone. Throws std::bad_weak_ptr
    // when the font set is not owned by a shared pointer. Any thread.
    [[nodiscard]] PangoContext* attach(cairo_t* cr) const;
    // Bytes of all fonts copied into memory files.
    [[nodiscard]] std::uint64_t byte_size() const;

private:
    std::unique_ptr<Impl> impl_;
};

// The fonts that resource 902 of `archive` lists. Empty without a message when
// the skin has no font manifest (or no resources); empty with one short Chinese
// text in `error` when anything is wrong. `budget_exhausted` is set only when
// the admission refused a font's bytes. Both out-pointers may be null; so may
// the admission, and then nothing is charged.
[[nodiscard]] std::shared_ptr<NativeSkinFonts> load_skin_fonts(
    const Skin::Archive& archive, std::string* error,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, bool* budget_exhausted);

namespace Testing {

// The private directory of this process's font links ("tesselink-skin-fonts-"
// + process id + six characters, in $XDG_RUNTIME_DIR or /tmp), made when there
// is none; empty when it cannot be made.
[[nodiscard]] std::string font_link_directory();

}  // namespace Testing

}  // namespace Tesselink::Linux
