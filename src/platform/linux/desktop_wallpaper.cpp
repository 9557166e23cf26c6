/*
 * Finds the picture files that the desktop's own settings name as wallpaper. The desktop's name
 * picks one of three readers: GSettings for GNOME, an XML file for Xfce and an INI-like file for
 * KDE. Each collects locations through addLocation, and GNOME and KDE then expand entries that
 * stand for several pictures. Settings that are absent or can't be read lead to an empty list
 * rather than an error. The files named aren't checked for existence, and duplicates stay in.
 */
#include "platform/linux/desktop_wallpaper.h"

#include <algorithm>
#include <map>

#include "base/error.h"
#include "base/text.h"
#include "platform/linux/glib_support.h"

namespace wendrel::platform {
namespace {

constexpr std::size_t largestSettingsFile = 4 << 20;

// Both an empty result and a thrown Error become an empty string, in which the readers below
// simply find nothing.
std::string readSettingsFile(const Path& path) {
    try {
        return readFile(path, largestSettingsFile).value_or("");
    } catch (const Error&) {
        return {};
    }
}

// Desktops store either a path or a URL. Anything that is not a local file is left out.
void addLocation(std::vector<Path>& files, const std::string& location) {
    if (location.starts_with('/')) {
        files.emplace_back(location);
    } else if (const GlibPtr<char> path{g_filename_from_uri(location.c_str(), nullptr, nullptr)}) {
        files.emplace_back(path.get());
    }
}

// The text is the element's own, without that of its children, but with the white space between
// them.
struct XmlElement {
    std::string tag;
    std::map<std::string, std::string> attributes;
    std::string text;
};

// Calls `visit` as each element closes, with that element last after its ancestors. Stops at malformed text.
void walkXml(std::string_view document, const std::function<void(std::vector<XmlElement>&)>& visit) {
    // GMarkup's callbacks are plain functions that can't capture, so their shared state travels
    // through the user data pointer.
    struct Walk {
        const std::function<void(std::vector<XmlElement>&)>& visit;
        std::vector<XmlElement> open;
    } walk{visit};

    const GMarkupParser parser{
        .start_element =
            [](GMarkupParseContext*, const char* tag, const char** names, const char** values, void* data, GError**) {
                XmlElement& element = static_cast<Walk*>(data)->open.emplace_back(XmlElement{tag});
                // Names and values are parallel arrays, and a null ends the names.
                for (; *names; ++names, ++values) element.attributes[*names] = *values;
            },
        .end_element =
            [](GMarkupParseContext*, const char*, void* data, GError**) {
                auto* state = static_cast<Walk*>(data);
                // The visit comes before the pop, so that the closing element and its ancestors
                // are all still in the list.
                state->visit(state->open);
                state->open.pop_back();
            },
        .text =
            [](GMarkupParseContext*, const char* text, gsize size, void* data, GError**) {
                auto& open = static_cast<Walk*>(data)->open;
                if (!open.empty()) open.back().text.append(text, size);
            }};
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags{}, &walk, nullptr);
    // The error is dropped: elements that closed before the malformed place have been visited, and
    // those still open never are.
    g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), nullptr);
    g_markup_parse_context_free(context);
}

// Empty when the schema or the key is not installed; asking GSettings for those would end the process.
std::string desktopSetting(const char* schemaName, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE extends the search to the parent sources, where system-wide schemas may be found.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaName, TRUE) : nullptr;
    if (!schema) return {};
    const bool known = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    if (!known) return {};

    const GlibPtr<GSettings> settings(g_settings_new(schemaName));
    // The string is copied into the result before the temporary pointer frees it.
    return GlibPtr<char>(g_settings_get_string(settings.get(), key)).get();
}

std::vector<Path> gnomeChoices() {
    constexpr const char* background = "org.gnome.desktop.background";
    std::vector<Path> chosen;
    if (desktopSetting("org.gnome.desktop.interface", "color-scheme") == "prefer-dark") {
        // The dark picture goes ahead of the ordinary one, which is still added after it.
        addLocation(chosen, desktopSetting(background, "picture-uri-dark"));
    }
    addLocation(chosen, desktopSetting(background, "picture-uri"));

    // A slide show is an XML file that names its pictures, each perhaps in several sizes.
    std::vector<Path> files;
    for (const Path& file : chosen) {
        if (file.extension() != ".xml") {
            files.push_back(file);
            continue;
        }
        walkXml(readSettingsFile(file), [&](std::vector<XmlElement>& open) {
            const XmlElement& element = open.back();
            // A "file" holds either a path or several "size" elements. In the second case its own
            // text is only white space, which trims to nothing and adds no entry, while each size
            // has already been added as it closed.
            if (element.tag == "file" || element.tag == "size") addLocation(files, std::string(trimmed(element.text)));
        });
    }
    return files;
}

// The settings are a tree of properties: backdrop, screen, "monitor" + connector, workspace, "last-image".
std::vector<Path> xfceChoices(const Path& configuration, const std::optional<std::string>& connector) {
    std::vector<Path> files;
    const Path settings = configuration / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml";
    walkXml(readSettingsFile(settings), [&](std::vector<XmlElement>& open) {
        const auto isWantedMonitor = [&](XmlElement& element) {
            // Without a connector every element qualifies, so the pictures of all monitors are
            // taken. With "HDMI-1", some element on the path must be named "monitorHDMI-1".
            // Looking up a missing name inserts an empty one, which is why the elements aren't
            // const.
            return !connector || element.attributes["name"] == "monitor" + *connector;
        };
        if (open.back().attributes["name"] == "last-image" && std::ranges::any_of(open, isWantedMonitor)) {
            addLocation(files, open.back().attributes["value"]);
        }
    });
    return files;
}

std::vector<Path> kdeChoices(const Path& configuration) {
    constexpr std::string_view key = "Image=";
    const std::string settings = readSettingsFile(configuration / "plasma-org.kde.plasma.desktop-appletsrc");
    std::vector<Path> chosen;
    bool inWallpaperGroup = false;
    for (std::string_view line : split(settings, '\n')) {
        // A group lasts until the next header, so the flag changes only on lines that open with a
        // bracket. "[Containments][1][Wallpaper][org.kde.image][General]" turns it on, and a
        // header without "[Wallpaper]" turns it off.
        if (line.starts_with('[')) inWallpaperGroup = line.find("[Wallpaper]") != std::string_view::npos;
        if (inWallpaperGroup && line.starts_with(key))
            addLocation(chosen, std::string(trimmed(line.substr(key.size()))));
    }

    // A folder is a package that holds one picture in several sizes.
    std::vector<Path> files;
    for (const Path& file : chosen) {
        std::error_code error;
        std::vector<Path> sizes;
        // With the error code, a plain picture file or a missing folder gives an iterator already
        // at its end instead of an exception. The list of sizes then stays empty and the file
        // itself is used.
        for (std::filesystem::directory_iterator entry(file / "contents/images", error), end; entry != end;
             entry.increment(error)) {
            sizes.push_back(entry->path());
        }
        // Directory order is unspecified, so taking the smallest name keeps the choice stable.
        // Names compare as text, not by resolution: "10240x2880.png" comes before "1920x1080.png".
        files.push_back(sizes.empty() ? file : std::ranges::min(sizes));
    }
    return files;
}

class DesktopWallpaperSettings final : public WallpaperSettings {
public:
    explicit DesktopWallpaperSettings(Path configuration) : configuration_(std::move(configuration)) {}

    // Only Xfce keeps its choices by connector.
    std::vector<Path> choices(const std::optional<std::string>& connector) override {
        if (runs("xfce")) return xfceChoices(configuration_, connector);
        // An empty answer for a given connector means that there is no choice for that monitor
        // alone; the common choice comes from asking without a connector.
        if (connector) return {};
        return runs("kde") ? kdeChoices(configuration_) : gnomeChoices();
    }

private:
    // Compares whole entries of the colon-separated list, in lower case: "ubuntu:GNOME" holds
    // "ubuntu" and "gnome".
    bool runs(std::string_view desktop) const { return std::ranges::count(split(desktops_, ':'), desktop) > 0; }

    Path configuration_;
    // Read once at construction, so later changes to the environment have no effect.
    std::string desktops_ = lowerAscii(environmentValue("XDG_CURRENT_DESKTOP"));
};

}  // namespace

std::unique_ptr<WallpaperSettings> makeDesktopWallpaperSettings(const Folders& folders) {
    return std::make_unique<DesktopWallpaperSettings>(folders.configuration);
}

}  // namespace wendrel::platform
