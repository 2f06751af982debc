#pragma once

// Our stand-in for the one fcitx5-utils header that libime's public headers
// include, so that the model compiler reads libime's language model through its
// public API without fcitx5's development files. It declares what the macros
// stand for in libime's classes: a private-implementation accessor, and the
// special members that the library defines.

#define FCITX_DECLARE_PRIVATE(Class)       \
    Class##Private* d_func() {             \
        return d_ptr.get();                \
    }                                      \
    const Class##Private* d_func() const { \
        return d_ptr.get();                \
    }                                      \
    friend class Class##Private

#define FCITX_DECLARE_VIRTUAL_DTOR_MOVE(Class) \
    virtual ~Class();                          \
    Class(Class&&) noexcept;                   \
    Class& operator=(Class&&) noexcept;

#define FCITX_DECLARE_VIRTUAL_DTOR_COPY_AND_MOVE(Class) \
    virtual ~Class();                                   \
    Class(const Class&);                                \
    Class(Class&&) noexcept;                            \
    Class& operator=(const Class&);                     \
    Class& operator=(Class&&) noexcept;
