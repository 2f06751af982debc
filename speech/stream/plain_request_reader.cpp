#include "speech/stream/plain_request_reader.h"

#include "speech/stream/unit_runs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <tuple>

namespace Tesselink::Linux::NativeAsr {

namespace {

// The members a request is read from, in the order of kNames.
enum Name : std::size_t {
    op,
    session,
    request_id,
    remote_voice,
    observe_corrections,
    include_non_voice,
    keep_active,
    learning_final,
    capsule_preview,
    context_scope,
    text,
    learning_raw,
    confirmed_length,
    learning_stage,
    kNameCount,
};

constexpr std::array<std::u16string_view, kNameCount> kNames = {
    u"op",
    u"session",
    u"request_id",
    u"remote_voice",
    u"observe_corrections",
    u"include_non_voice",
    u"keep_active",
    u"learning_final",
    u"capsule_preview",
    u"context_scope",
    u"text",
    u"learning_raw",
    u"confirmed_length",
    u"learning_stage",
};

// The last value given for a member; a later member of the same name replaces an
// earlier one, as in the general reader.
struct Value {
    enum class Kind { missing, string, boolean, null, integer } kind = Kind::missing;
    std::u16string_view string;  // without the leading U+FEFF the reader drops
    bool boolean = false;
    std::int64_t integer = 0;
};

class Reader {
public:
    explicit Reader(std::u16string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // True when the whole text is one plain object; the members named in `names` are
    // in the same places of `values`.
    bool object(std::span<const std::u16string_view> names, std::span<Value> values) {
        if (next() != u'{') return false;
        ++p_;
        if (next() == u'}') return false;  // no members: not a request
        for (;;) {
            if (next() != u'"') return false;
            ++p_;
            const std::u16string_view name = string_body();
            if (p_ == end_ || name.starts_with(u'\xFEFF')) return false;
            ++p_;
            if (next() != u':') return false;
            ++p_;
            Value value;
            if (!read_value(value)) return false;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (name == names[i]) values[i] = value;
            }
            const char16_t after = next();
            if (after != u',' && after != u'}') return false;
            ++p_;
            if (after == u'}') break;
        }
        return next() == 0 && p_ == end_;
    }

private:
    // The unit at p_ after white space; 0 at the end.
    char16_t next() {
        while (p_ != end_ && (*p_ == u' ' || *p_ == u'\t' || *p_ == u'\n' || *p_ == u'\r')) ++p_;
        return p_ == end_ ? char16_t{0} : *p_;
    }

    // The units of a literal up to its closing quote (p_ left on it, or at the end
    // or a backslash, which the caller refuses).
    std::u16string_view string_body() {
        const char16_t* start = p_;
        const std::u16string_view rest(start, static_cast<std::size_t>(end_ - start));
        p_ = start + UnitRuns::quote_or_backslash(rest, 0);
        const std::u16string_view body(start, static_cast<std::size_t>(p_ - start));
        if (p_ != end_ && *p_ == u'\\') p_ = end_;
        return body;
    }

    bool read_value(Value& value) {
        const char16_t c = next();
        if (c == u'"') {
            ++p_;
            std::u16string_view body = string_body();
            if (p_ == end_) return false;
            ++p_;
            if (body.starts_with(u'\xFEFF')) body.remove_prefix(1);
            value.kind = Value::Kind::string;
            value.string = body;
            return true;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9')) return read_integer(value);
        for (const auto& [word, kind, truth] :
             {std::tuple{std::u16string_view(u"true"), Value::Kind::boolean, true},
              std::tuple{std::u16string_view(u"false"), Value::Kind::boolean, false},
              std::tuple{std::u16string_view(u"null"), Value::Kind::null, false}}) {
            if (std::u16string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(word)) {
                p_ += word.size();
                value.kind = kind;
                value.boolean = truth;
                return true;
            }
        }
        return false;
    }

    // A token of number characters that is an optional minus and 1 to 18 digits
    // without a leading zero; anything else is left to the general reader.
    bool read_integer(Value& value) {
        const char16_t* start = p_;
        const auto is_number_char = [](char16_t u) {
            return (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.' || u == u'e' ||
                   u == u'E';
        };
        while (p_ != end_ && is_number_char(*p_)) ++p_;
        std::u16string_view digits(start, static_cast<std::size_t>(p_ - start));
        const bool negative = digits.starts_with(u'-');
        if (negative) digits.remove_prefix(1);
        if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == u'0')) {
            return false;
        }
        std::int64_t number = 0;
        for (const char16_t d : digits) {
            if (d < u'0' || d > u'9') return false;
            number = number * 10 + (d - u'0');
        }
        value.kind = Value::Kind::integer;
        value.integer = negative ? -number : number;
        return true;
    }

    const char16_t* p_;
    const char16_t* end_;
};

bool is_string(const Value& value, bool required, std::size_t max_units) {
    if (value.kind == Value::Kind::missing) return !required;
    return value.kind == Value::Kind::string && value.string.size() <= max_units &&
           !(required && value.string.empty());
}

bool is_int32(const Value& value) {
    return value.kind == Value::Kind::missing ||
           (value.kind == Value::Kind::integer && value.integer >= -2147483648LL &&
            value.integer <= 2147483647LL);
}

std::u16string string_of(const Value& value) {
    return value.kind == Value::Kind::string ? std::u16string(value.string) : std::u16string();
}

bool flag_of(const Value& value) {
    return value.kind == Value::Kind::boolean && value.boolean;
}

std::int32_t int_of(const Value& value) {
    return value.kind == Value::Kind::integer ? static_cast<std::int32_t>(value.integer) : 0;
}

}  // namespace

std::optional<StreamRequest> read_plain_request(std::u16string_view text) {
    if (text.starts_with(u'\xFEFF')) text.remove_prefix(1);
    std::array<Value, kNameCount> values;
    if (!Reader(text).object(kNames, values)) return std::nullopt;

    constexpr std::size_t kAny = ~std::size_t{0};
    if (!is_string(values[op], true, kAny) || !is_string(values[session], true, kMaxIdUnits) ||
        !is_string(values[request_id], true, kMaxIdUnits) ||
        !is_string(values[context_scope], false, kMaxIdUnits) ||
        !is_string(values[Name::text], false, kAny) ||
        !is_string(values[learning_raw], false, kAny) || !is_int32(values[confirmed_length]) ||
        !is_int32(values[learning_stage])) {
        return std::nullopt;
    }
    for (const Name name : {remote_voice, observe_corrections, include_non_voice, keep_active,
                            learning_final, capsule_preview}) {
        const Value::Kind kind = values[name].kind;
        if (kind != Value::Kind::missing && kind != Value::Kind::boolean) return std::nullopt;
    }
    std::optional<StreamOp> operation;
    for (std::int32_t i = 0; i < 8; ++i) {
        const std::string_view name = stream_op_name(static_cast<StreamOp>(i));
        if (std::equal(name.begin(), name.end(), values[op].string.begin(),
                       values[op].string.end())) {
            operation = static_cast<StreamOp>(i);
        }
    }
    if (!operation) return std::nullopt;

    StreamRequest request;
    request.op = *operation;
    request.session = string_of(values[session]);
    request.request_id = string_of(values[request_id]);
    request.remote_voice = flag_of(values[remote_voice]);
    request.observe_corrections = flag_of(values[observe_corrections]);
    request.include_non_voice = flag_of(values[include_non_voice]);
    request.capsule_preview = *operation == StreamOp::begin && flag_of(values[capsule_preview]);
    request.context_scope = string_of(values[context_scope]);
    request.text = string_of(values[Name::text]);
    request.confirmed_length = int_of(values[confirmed_length]);
    request.keep_active = flag_of(values[keep_active]);
    request.learning_raw = string_of(values[learning_raw]);
    request.learning_final = flag_of(values[learning_final]);
    request.learning_stage = int_of(values[learning_stage]);
    return request;
}

namespace {

// The members a reply is read from, in the order of kReplyNames.
enum ReplyName : std::size_t {
    ok,
    reply_id,
    has_target,
    editor_delivered,
    end_requested,
    target_app_id,
    target_app_name,
    target_reason,
    clipboard_text,
    error,
    kReplyNameCount,
};

constexpr std::array<std::u16string_view, kReplyNameCount> kReplyNames = {
    u"ok",
    u"request_id",
    u"has_target",
    u"editor_delivered",
    u"end_requested",
    u"target_app_id",
    u"target_app_name",
    u"target_reason",
    u"clipboard_text",
    u"error",
};

}  // namespace

std::optional<StreamReply> read_plain_reply(std::u16string_view body) {
    std::array<Value, kReplyNameCount> values;
    if (!Reader(body).object(kReplyNames, values)) return std::nullopt;
    constexpr std::size_t kAny = ~std::size_t{0};
    if (values[ok].kind != Value::Kind::boolean ||
        !is_string(values[reply_id], true, kMaxIdUnits)) {
        return std::nullopt;
    }
    for (const ReplyName name : {has_target, editor_delivered, end_requested}) {
        const Value::Kind kind = values[name].kind;
        if (kind != Value::Kind::missing && kind != Value::Kind::boolean) return std::nullopt;
    }
    for (const ReplyName name : {target_app_id, target_app_name, target_reason, clipboard_text}) {
        if (!is_string(values[name], false, kAny)) return std::nullopt;
    }
    StreamReply reply;
    reply.ok = flag_of(values[ok]);
    reply.request_id = string_of(values[reply_id]);
    reply.error = string_of(values[error]);
    reply.has_target = flag_of(values[has_target]);
    reply.target_app_id = string_of(values[target_app_id]);
    reply.target_app_name = string_of(values[target_app_name]);
    reply.target_reason = string_of(values[target_reason]);
    reply.editor_delivered = flag_of(values[editor_delivered]);
    reply.clipboard_text = string_of(values[clipboard_text]);
    reply.end_requested = flag_of(values[end_requested]);
    return reply;
}

}  // namespace Tesselink::Linux::NativeAsr
