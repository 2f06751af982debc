#pragma once

#include <string>

namespace Tesselink::Peers {

// The fcitx5 side of the speech stream, for `fcitx5 --speech-stream SCRIPT`: listens on
// the runtime endpoint "Tesselink_ASR_Stream_v1_<uid>" (mode 0600), prints
// "listening", then serves one request frame per connection until its standard input
// closes. Each request is printed as
//   request OP session=S id=ID text=T mono_ns=N
// with S and T percent-escaped UTF-8, then answered as the script says. A frame that
// does not decode is printed as "bad-frame" and the connection closed.
//
// The script has one rule per line, "OP FIELD=VALUE ...", where OP is an operation's
// wire name or "*" for any; "#" starts a comment. Each request takes the first unused
// rule of its operation (then of "*"); the last rule that matches stays in use. Values
// are percent-escaped. Reply fields: ok, has_target, editor_delivered, end_requested,
// defer_delivery, correction_available (0 or 1); clipboard_text, target_app_id,
// target_app_name, target_reason, correction_reason, error (text); has_input_focus,
// input_focus_known (0, 1 or any other text, sent as a string); scene (raw JSON).
// Misbehaviour: delay_ms=N waits before answering (printing "abandoned" and giving up
// when the client hangs up first), close=1 closes without an answer,
// foreign=N sends N replies for other request ids first, invalid=1 sends an invalid
// line first, crlf=1 ends the line in CR LF, bom=1 starts it with a byte-order mark.
// Without a rule a request gets {"ok":true} with its request id.
int serve_speech_stream(const std::string& script_path);

}  // namespace Tesselink::Peers
