#pragma once

// Every text a speech round shows, as the keys the owner's text_for translates; the
// key itself is the text shown without a translation.

namespace Tesselink::Asr {

inline constexpr const char* kTextPreparing = "正在准备语音输入…";
inline constexpr const char* kTextSpeak = "请说话…";
inline constexpr const char* kTextCompleting = "正在完成语音输入…";
inline constexpr const char* kTextRecognised = "语音识别已完成";
inline constexpr const char* kTextPressConfirm = "请按确认键上屏，返回键取消";
inline constexpr const char* kTextDeliveredPressAgain = "文字已上屏，再按确认键回车";
inline constexpr const char* kTextKeptNotDelivered = "文字未上屏，已保留识别结果";
inline constexpr const char* kTextNotDeliveredRetry = "文字尚未投递，请点击麦克风重试";
inline constexpr const char* kTextDeliveryUnconfirmed = "上屏结果未确认，请检查原输入位置";
inline constexpr const char* kTextCopyFailedRetry = "复制失败，请点击麦克风重试";
inline constexpr const char* kTextCopyFailedManual = "复制失败，请手动复制识别结果";
inline constexpr const char* kTextCopiedToClipboard = "未上屏的文字已复制到剪贴板";
inline constexpr const char* kTextNotConfirmed = "本轮文字尚未确认上屏，请检查输入位置";
inline constexpr const char* kTextCommitUnconfirmed = "文字已保留，当前输入位置无法确认提交";
inline constexpr const char* kTextCorrectionPermission = "辅助功能权限未开启，无法检测语音纠正";
inline constexpr const char* kTextCorrectionTransport =
    "暂时无法检测语音纠正，请下次语音输入时重试";

// The voice-correction reasons that have a notice.
inline constexpr const char* kCorrectionPermissionRequired = "permission_required";
inline constexpr const char* kCorrectionTransportUnavailable = "transport_unavailable";

}  // namespace Tesselink::Asr
