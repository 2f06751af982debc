#include "dictionary/owner_exchange.h"

#include "dictionary/exchange_lease.h"

namespace Tesselink::Linux::UserDictionary {

OwnerExchange make_file_owner_exchange(std::filesystem::path data_root,
                                       OwnerExchangeOptions options) {
    return [root = std::move(data_root), options](OwnerRequest request, OwnerKeepGoing keep_going,
                                                  OwnerReplySink reply) {
        return run_file_exchange(root, std::move(request), keep_going, reply, options);
    };
}

OwnerExchangeCancel run_file_exchange(const std::filesystem::path&, OwnerRequest request,
                                      const OwnerKeepGoing&, const OwnerReplySink& reply,
                                      const OwnerExchangeOptions&) {
    ReplyOnce once{false, reply};
    OwnerReply answer;
    answer.operation_id = request.operation_id;
    answer.error = kOwnerExchangeUnavailable;
    once.deliver(std::move(answer));
    return {};
}

OwnerReply local_pinyin_snapshot(const std::filesystem::path&, const OwnerExchangeOptions&) {
    return {false, {}, {}, std::string(kOwnerExchangeUnavailable), {}, {}};
}

OwnerReply local_pinyin_clear(const std::filesystem::path&, const OwnerExchangeOptions&) {
    return {false, {}, {}, std::string(kOwnerExchangeUnavailable), {}, {}};
}

}  // namespace Tesselink::Linux::UserDictionary
