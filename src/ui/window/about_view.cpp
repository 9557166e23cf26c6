/*
 * Builds the About page and the license sheet that opens from it. aboutView() stacks the header, a
 * card of fixed text, the update settings and a card whose button calls showLicenses(). That sheet
 * lists the components table and then the full notices, read from the bundle each time it opens.
 * Texts given as callables look up their wording when called, so the callables keep references to
 * the context, the bundle and the table, which have to outlive the widgets.
 */
#include "ui/window/views.h"

namespace wendrel::ui {
namespace {

namespace Style = WendrelStyle;
using wire::L;

// Holds plain pointers to string literals, so that the table can be constexpr.
struct Component {
    const char* name;
    const char* license;
    wire::Translations role;
    const char* link;
};

// ThirdPartyNotices.txt has these and the smaller ones.
constexpr Component components[] = {
    {"libaom",
     "BSD",
     {"AV1 영상 압축", "AV1 video coding", "AV1映像の圧縮", "AV1 视频编码"},
     "https://aomedia.googlesource.com/aom/"},
    {"Opus",
     "BSD",
     {"소리와 마이크 압축", "Audio and microphone coding", "音声とマイクの圧縮", "音频和麦克风编码"},
     "https://opus-codec.org/"},
    {"zlib",
     "zlib",
     {"영상 데이터 체크섬", "Video payload checksums", "映像データのチェックサム", "视频数据校验和"},
     "https://zlib.net/"},
    {"x265",
     "GPL-2.0+",
     {"HEVC 영상 압축", "HEVC video coding", "HEVC映像の圧縮", "HEVC 视频编码"},
     "https://www.x265.org/"},
    {"Qt",
     "LGPL-3.0",
     {"사용자 인터페이스", "User interface", "ユーザインターフェイス", "用户界面"},
     "https://www.qt.io/"},
    {"OpenSSL", "Apache-2.0", {"암호화", "Encryption", "暗号化", "加密"}, "https://www.openssl.org/"},
    {"libnice",
     "LGPL-2.1",
     {"직접 연결", "Direct connections", "直接接続", "直连"},
     "https://libnice.freedesktop.org/"},
    {"libcurl",
     "curl",
     {"계정 및 업데이트 요청", "Account and update requests", "アカウントとアップデートの通信", "账户和更新请求"},
     "https://curl.se/"},
    {"FFmpeg",
     "GPL-2.0+",
     {"배경화면 미리보기", "Wallpaper previews", "壁紙のプレビュー", "墙纸预览"},
     "https://ffmpeg.org/"},
    {"PulseAudio",
     "LGPL-2.1+",
     {"소리 입출력", "Sound input and output", "音声の入出力", "声音输入和输出"},
     "https://www.freedesktop.org/wiki/Software/PulseAudio/"},
};

// Shared by the card on the page, the sheet's window title and the heading inside the sheet, so
// the three agree.
Text licensesTitle() {
    return {"오픈소스 및 라이선스", "Open source and licenses", "オープンソースとライセンス", "开源与许可"};
}

// The try block spans the whole function. A resource that isn't found and an Error thrown on the
// way both end as nullopt, which showLicenses() turns into a sentence for the reader. Exceptions
// of other types pass through.
std::optional<std::string> readNotices(const platform::Bundle& bundle) try {
    const std::optional<Path> file = bundle.resource("ThirdPartyNotices.txt");
    return file ? readFile(*file) : std::nullopt;
} catch (const Error&) {
    return std::nullopt;
}

void showLicenses(const ViewContext& context, QWidget* over) {
    Widgets entries;
    for (const Component& component : components) {
        // The callbacks run long after this loop. They may refer to component because it is an
        // element of the constexpr table, which lasts as long as the program; a copy local to the
        // loop would be gone by then.
        QWidget* link = button(component.name, [&] { context.open(component.link); },
                               {.role = Role::link, .height = 20, .radius = 4, .padding = 0});
        entries.push_back(
            column(5, {row(8, {link, spacer(), word(component.license, Fonts::caption, Style::secondary)}),
                       caption([&] { return L(component.role); })}));
    }
    // The file is read once, here, and the lambda owns the result. The replacement sentence is
    // looked up on each call instead, so it can follow a change of language while the file's text
    // stays as it is.
    const auto notices = [text = readNotices(context.host.desktop().bundle)] {
        return text.value_or(L("라이선스 문서를 불러올 수 없습니다.", "Unable to load license notices.",
                               "ライセンス文書を読み込めません。", "无法加载许可声明。"));
    };
    // This font has the size of a caption, 11, but is monospaced, unlike Fonts::caption.
    entries.insert(entries.end(), {divider(), selectable(notices, {Fonts::caption.size, QFont::Normal, true})});
    // The sheet is created before its content because the Close button needs the pointer.
    auto* sheet = new Sheet(over, licensesTitle());
    QWidget* bar = row(8, {label(licensesTitle(), Fonts::title3),
                           button({"닫기", "Close", "閉じる", "关闭"}, [sheet] { sheet->accept(); })});
    // The bar stands outside the scrolling part, so the heading and Close stay in view however
    // long the notices are. The sheet opens at 650 by 650 and can shrink to 560 by 500.
    sheet->presentResizable(
        column(0, {padded({24, 12, 24, 12}, bar), divider(), scrolling(padded(24, column(20, entries)))}), {650, 650},
        {560, 500});
}

QWidget* header(const platform::Bundle& bundle) {
    // Without a build number in the bundle, the English line ends in "Build —". The display name
    // below has a fallback too, "Wendrel".
    const auto version = [&] {
        return L("버전 ", "Version ", "バージョン ", "版本 ") + platform::Bundle::version() +
               L(" · 빌드 ", " · Build ", " · ビルド ", " · 构建 ") + bundle.info("CFBundleVersion").value_or("—");
    };
    const Text tagline{"어디서나 이어지는 나의 Mac 작업 공간.", "Your Mac workspace, wherever you are.",
                       "どこにいても、いつものMacの作業環境を。", "无论身在何处，Mac 工作空间随你同行。"};
    return row(22,
               {mark(88), column(7, {label(bundle.info("CFBundleDisplayName").value_or("Wendrel"), Fonts::largeTitle),
                                     label(version, Fonts::callout, Style::secondary),
                                     label(tagline, Fonts::body, Style::secondary)})});
}

QWidget* aboutCard() {
    return settingsCard(
        {"Wendrel에 대하여", "About Wendrel", "Wendrelについて", "关于 Wendrel"},
        {label({"Mac의 화면과 소리를 iPad나 다른 Mac으로 스트리밍하고 키보드, 트랙패드, 터치로 제어하세요.",
                "Stream your Mac's screen and audio to iPad or another Mac, and control it with your keyboard, "
                "trackpad or touch.",
                "Macの画面と音声をiPadや別のMacにストリーミングし、キーボード、トラックパッド、タッチで操作できます。",
                "将 Mac 的画面和声音串流到 iPad 或另一台 Mac，并用键盘、触控板或触控进行操作。"}),
         label({"직접 연결, 로컬 네트워크, VPN 연결을 지원하는 개발 베타입니다.",
                "Development beta with direct, local network and VPN connections.",
                "直接接続、ローカルネットワーク、VPN接続に対応した開発ベータ版です。",
                "支持直连、本地网络和 VPN 连接的开发测试版。"},
               Fonts::callout, Style::secondary),
         caption({"화면, 소리, 입력은 암호화되어 등록한 기기하고만 주고받습니다.",
                  "Picture, sound and input are encrypted, and exchanged only with devices that you have registered.",
                  "画面、音声、入力は暗号化され、登録したデバイスとの間でのみやり取りされます。",
                  "画面、声音和输入均经过加密，且仅与你注册的设备交换。"})});
}

}  // namespace

QWidget* aboutView(const ViewContext& context) {
    QWidget* explanation = label(
        {"Wendrel에 포함된 오픈소스의 라이선스를 확인하세요.", "View licenses for the open source included in Wendrel.",
         "Wendrelに含まれるオープンソースのライセンスを表示します。", "查看 Wendrel 所含开源软件的许可。"},
        Fonts::callout, Style::secondary);
    // The explanation label also tells the sheet which window it belongs to. Sheet asks it for
    // window() at the click, when the label has long been placed; asked while the page is being
    // built, it would not yet name the main window.
    QWidget* open = button(
        {"오픈소스 라이선스 보기", "View open source licenses", "オープンソースライセンスを表示", "查看开源许可"},
        [&context, explanation] { showLicenses(context, explanation); });
    return column(24, {header(context.host.desktop().bundle), aboutCard(), updateSettings(context),
                       settingsCard(licensesTitle(), {explanation, open})});
}

}  // namespace wendrel::ui
