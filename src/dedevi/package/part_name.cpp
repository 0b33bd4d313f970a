/*
 * Turns a reference found inside one package part into the name of the part it points to, and
 * tells absolute URIs from relative references. resolve strips the fragment and query, starts from
 * the directory of the base part, then applies the reference segment by segment to a stack that is
 * finally joined with slashes. Decoding happens per segment, after splitting, so an escaped slash
 * cannot create a new path level. The functions keep no state between calls.
 */
#include "dedevi/package/part_name.hpp"
#include "core/text/utf8.hpp"

#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/quote.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi {

namespace {

// Empty pieces are kept for the caller to filter: "a//b/" gives "a", "", "b", "". The views point
// into `text`, which must outlive `out`.
void split_into(std::string_view text, std::vector<std::string_view>& out)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos)
            slash = text.size();
        out.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

namespace path {

Expected<Target> resolve(std::string_view base, std::string_view reference)
{
    Target target;
    std::string_view rest = reference;
    // The fragment is cut before the query, so a '?' after the '#' stays in the fragment.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        target.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos)
        rest = rest.substr(0, q);
    // Nothing left, as in "#top" or "?x", means the base part itself.
    if (rest.empty()) {
        target.part = std::string(base);
        return target;
    }
    std::vector<std::string> segments;
    // A leading '/' starts from the package root; otherwise the base loses its last segment, so
    // "word/document.xml" contributes "word".
    if (rest[0] != '/') {
        size_t slash = base.rfind('/');
        if (slash != std::string_view::npos) {
            std::vector<std::string_view> pieces;
            split_into(base.substr(0, slash), pieces);
            for (auto p : pieces)
                if (!p.empty())
                    segments.emplace_back(p);
        }
    }
    std::vector<std::string_view> pieces;
    split_into(rest, pieces);
    for (auto piece : pieces) {
        if (piece.empty() || piece == ".")
            continue;
        // With base "word/document.xml", "../media/a%20b.png" pops "word" and gives "media/a
        // b.png". At the root ".." has nothing to pop and is ignored.
        if (piece == "..") {
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        std::string decoded = utf8_lossy(percent_decode(piece));
        if (decoded.find('/') != std::string::npos || decoded.find('\\') != std::string::npos)
            return failure(ConvertError::malformed("percent-encoded separator in package reference segment " +
                                                   quoted_literal(piece)));
        // The dot checks above saw the raw piece, so "%2E%2E" shows up as ".." only here and is
        // refused rather than followed.
        if (decoded == "." || decoded == "..")
            return failure(ConvertError::malformed("percent-encoded traversal in package reference segment " +
                                                   quoted_literal(piece)));
        segments.push_back(std::move(decoded));
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            target.part += '/';
        target.part += segments[i];
    }
    return target;
}

}  // namespace path

namespace uri {

// "mailto:x" passes, while "a/b:c" fails because '/' cannot occur in a scheme.
bool is_absolute_uri(std::string_view text)
{
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0]))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    if (colon == 1 && colon + 1 < text.size() && (text[2] == '/' || text[2] == '\\'))
        return false;
    return true;
}

}  // namespace uri

}  // namespace pelunox::dedevi
