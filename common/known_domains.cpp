/*
 * Holds a fixed table of web-site names and tells whether a text equals the first label of one of
 * them. known_domains() hands out the whole table as a view, while is_known_domain() scans it in
 * order and compares labels only. Nothing is built or changed at run time, so calls need no order
 * and no locking.
 */
#include "known_domains.h"

#include <array>

namespace Tesselink::Linux {
namespace {

// Checked before the table: its first label "www" leads most typed web addresses,
// whatever the site.
constexpr std::string_view kOwnDomain = "www.tesselink.org";

// The size is spelled out: a name added without raising 108 fails to compile, and a size larger
// than the list would leave empty names at the end.
constexpr std::array<std::string_view, 108> kKnownDomains = {
    "google.com",
    "youtube.com",
    "baidu.com",
    "qq.com",
    "taobao.com",
    "tmall.com",
    "jd.com",
    "weibo.com",
    "sina.com.cn",
    "sohu.com",
    "163.com",
    "126.com",
    "bilibili.com",
    "zhihu.com",
    "douban.com",
    "csdn.net",
    "github.com",
    "gitee.com",
    "stackoverflow.com",
    "wikipedia.org",
    "amazon.com",
    "apple.com",
    "microsoft.com",
    "bing.com",
    "yahoo.com",
    "facebook.com",
    "twitter.com",
    "instagram.com",
    "linkedin.com",
    "reddit.com",
    "netflix.com",
    "twitch.tv",
    "tiktok.com",
    "douyin.com",
    "kuaishou.com",
    "xiaohongshu.com",
    "meituan.com",
    "dianping.com",
    "ctrip.com",
    "alipay.com",
    "aliyun.com",
    "alibaba.com",
    "1688.com",
    "pinduoduo.com",
    "suning.com",
    "vip.com",
    "dangdang.com",
    "ifeng.com",
    "xinhuanet.com",
    "people.com.cn",
    "cctv.com",
    "chinadaily.com.cn",
    "thepaper.cn",
    "toutiao.com",
    "iqiyi.com",
    "youku.com",
    "mgtv.com",
    "huya.com",
    "douyu.com",
    "acfun.cn",
    "cnblogs.com",
    "juejin.cn",
    "segmentfault.com",
    "oschina.net",
    "v2ex.com",
    "jianshu.com",
    "tencent.com",
    "huawei.com",
    "xiaomi.com",
    "oppo.com",
    "vivo.com",
    "lenovo.com",
    "mi.com",
    "360.cn",
    "sogou.com",
    "so.com",
    "hao123.com",
    "autohome.com.cn",
    "zhaopin.com",
    "51job.com",
    "lagou.com",
    "ganji.com",
    "58.com",
    "anjuke.com",
    "lianjia.com",
    "ele.me",
    "amap.com",
    "map.baidu.com",
    "fliggy.com",
    "qunar.com",
    "mozilla.org",
    "python.org",
    "kernel.org",
    "debian.org",
    "ubuntu.com",
    "archlinux.org",
    "gnome.org",
    "kde.org",
    "npmjs.com",
    "docker.com",
    "gmail.com",
    "outlook.com",
    "office.com",
    "live.com",
    "icloud.com",
    "dropbox.com",
    "paypal.com",
    "ebay.com",
};

}  // namespace

// The span points into static storage, so it stays valid for the life of the program.
std::span<const std::string_view> known_domains() {
    return kKnownDomains;
}

// The comparison is exact and case-sensitive: "github" matches through "github.com", while
// "GitHub" and "github.com" itself do not.
bool is_known_domain(std::string_view text) {
    if (text.empty()) return false;
    if (kOwnDomain.substr(0, kOwnDomain.find('.')) == text) return true;
    for (std::string_view name : kKnownDomains) {
        // The cut is at the first dot, so "map.baidu.com" answers to "map".
        if (name.substr(0, name.find('.')) == text) return true;
    }
    return false;
}

}  // namespace Tesselink::Linux
