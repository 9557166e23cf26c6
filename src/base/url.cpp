#include "base/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "base/text.h"

namespace wendrel {
namespace {

std::string copy(boost::urls::string_view part) {
    return {part.data(), part.size()};
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const auto parts = boost::urls::parse_uri(text);
    if (!parts || !parts->has_authority()) return std::nullopt;
    Url url{.scheme = copy(parts->scheme()), .host = copy(parts->encoded_host()), .path = copy(parts->encoded_path())};
    if (parts->has_userinfo()) url.userInfo = copy(parts->encoded_userinfo());
    if (parts->has_query()) url.query = copy(parts->encoded_query());
    if (parts->has_fragment()) url.fragment = copy(parts->encoded_fragment());
    if (parts->has_port()) {
        url.port = parseInteger<std::uint16_t>(copy(parts->port()));
        if (!url.port) return std::nullopt;
    }
    return url;
}

std::string Url::text() const {
    return scheme + "://" + (userInfo ? *userInfo + "@" : "") + authority() + path + (query ? "?" + *query : "") +
           (fragment ? "#" + *fragment : "");
}

std::string Url::authority() const {
    return port ? host + ":" + std::to_string(*port) : host;
}

std::string Url::target() const {
    return (path.empty() ? "/" : path) + (query ? "?" + *query : "");
}

std::vector<Url::QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query) return items;
    const auto parameters = boost::urls::parse_query(*query);
    if (!parameters) return items;
    for (const auto& parameter : *parameters) {
        QueryItem& item = items.emplace_back(QueryItem{parameter.key.decode()});
        if (parameter.has_value) item.value = parameter.value.decode();
    }
    return items;
}

Url Url::decoded() const {
    const auto decode = [](const std::string& part) {
        const auto escaped = boost::urls::make_pct_string_view(part);
        return escaped ? escaped->decode() : part;
    };
    Url plain = *this;
    plain.host = decode(host);
    plain.path = decode(path);
    if (fragment) plain.fragment = decode(*fragment);
    return plain;
}

Url Url::appendingPath(std::string_view relative) const {
    Url longer = *this;
    if (!path.ends_with('/')) longer.path += '/';
    longer.path += relative;
    return longer;
}

}  // namespace wendrel
