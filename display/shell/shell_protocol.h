#pragma once

// The wire names and limits of the link between the host and its GNOME Shell
// extension. One place for both the sender and the parsers.

#include <cstddef>
#include <cstdint>

namespace Tesselink::Linux::ShellProtocol {

inline constexpr char kBusName[] = "org.tesselink.Shell1";
inline constexpr char kObjectPath[] = "/org/tesselink/Shell1";
inline constexpr char kInterface[] = "org.tesselink.Shell1";
inline constexpr char kHello[] = "Hello";
inline constexpr char kStage[] = "Stage";
inline constexpr char kPresent[] = "Present";
inline constexpr char kRetire[] = "Retire";
inline constexpr char kCopy[] = "Copy";
inline constexpr char kPaste[] = "Paste";
inline constexpr char kEventSignal[] = "Event";

inline constexpr char kDbusName[] = "org.freedesktop.DBus";
inline constexpr char kDbusPath[] = "/org/freedesktop/DBus";
inline constexpr char kNameOwnerChanged[] = "NameOwnerChanged";

// Every call waits this long for its reply.
inline constexpr std::uint64_t kCallTimeoutUs = 1000000;

inline constexpr std::size_t kMaxHelloReply = 8192;
inline constexpr std::size_t kMaxDisplayReport = 8192;
inline constexpr std::size_t kMaxEnvelopeReport = 278528;
inline constexpr std::size_t kMaxClipboardText = 262144;
inline constexpr std::size_t kMaxOutputName = 256;
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 4.0;
inline constexpr std::int64_t kAreaOriginLimit = 32768;
inline constexpr std::int64_t kAreaSizeLimit = 32768;

inline constexpr std::int64_t kVersion = 1;

// Report kinds.
inline constexpr char kKindDisplay[] = "display";
inline constexpr char kKindStaged[] = "staged";
inline constexpr char kKindApplied[] = "applied";
inline constexpr char kKindRetired[] = "retired";
inline constexpr char kKindFailed[] = "failed";
inline constexpr char kKindPointer[] = "pointer";
inline constexpr char kKindKey[] = "key";
inline constexpr char kKindClipboard[] = "clipboard";

// Role names, indexed by role.
inline constexpr const char* kRoleNames[] = {"candidate", "toolbar", "menu", "panel"};
inline constexpr const char* kPlacements[] = {"caret", "toolbar", "absolute", "absolute"};

// The display identity each role reports: this prefix, the instance, ':', the output.
inline constexpr char kDisplayPrefix[] = "gnome-shell:";
inline constexpr char kDefaultOutput[] = "gnome";
inline constexpr std::uint32_t kDisplayDepth = 32;

}  // namespace Tesselink::Linux::ShellProtocol
