#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cloud_candidate.h"

namespace Tesselink {

// Asks the remote conversion service for phrases matching the typed syllables.
// Every call belongs to the host loop thread; the callbacks of a request run on
// the query's own thread, except an immediate refusal, which arrives inside
// `request` on the caller's thread.
class ICloudCandidateQuery {
public:
    using PhrasesCallback = std::function<void(const std::vector<CloudCandidatePhrase>&)>;
    using ErrorCallback = std::function<void(const std::string&)>;

    virtual ~ICloudCandidateQuery() = default;
    // The service is configured and the conversion accepted the set-up.
    [[nodiscard]] virtual bool available() = 0;
    // Starts one query and returns at once; supersedes the previous one, whose
    // callbacks are then never called. Exactly one callback follows otherwise.
    virtual void request(const std::string& text, const CloudCandidateQueryOptions& options,
                         PhrasesCallback on_phrases, ErrorCallback on_error) = 0;
    // Forgets the running query; its callbacks are not called afterwards.
    virtual void cancel() = 0;
};

}  // namespace Tesselink

namespace Tesselink::Linux {

// The text an immediate refusal carries.
inline constexpr const char* kCloudUnavailable = "Cloud SDK unavailable or input empty";

// A query over our cloud conversion library, set up (on the calling thread)
// from the cloud settings of the preferences file at `config_path`. It runs at
// most one conversion at a time on a thread of its own: a request made while
// one runs waits, and a newer request replaces the waiting one. Every
// conversion ends at the configured time-out; destroying the query ends the
// running one at once and joins the thread.
[[nodiscard]] std::unique_ptr<ICloudCandidateQuery> make_cloud_candidate_query(
    const std::string& config_path);
// The same over the host's preferences file (native_config_path).
[[nodiscard]] std::unique_ptr<ICloudCandidateQuery> make_cloud_candidate_query();

}  // namespace Tesselink::Linux
