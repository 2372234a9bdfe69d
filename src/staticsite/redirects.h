// Every redirect the static site sends: the canonical redirect of a
// non-canonical request path (absolute Location, a link as body), and the
// relative 301 of the handler, which sends a path naming an index page to
// "./" and moves a trailing slash to where the file's kind wants it.
#pragma once

#include <string>
#include <string_view>

#include "httpconn/parsed_request.h"
#include "httpconn/reply.h"

namespace dirserve::staticsite {

// ---- The canonical redirect ----

// Where a non-canonical request is sent: for an absolute-form target the scheme,
// "://" and the host first; then the encoded canonical path, then the query
// part exactly as received (a lone "?" included).
std::string CanonicalRedirectTarget(const httpconn::ParsedRequest& request,
                                    std::string_view canonical_path);

// The Location value: `target` with every byte of 0x80 or above written as "%"
// and two lower-case hexadecimal digits.
std::string RedirectLocation(std::string_view target);

// The body sent to GET: a link to the HTML-escaped target (bytes of 0x80 and
// above as they are) labelled with the status text, then two line feeds.
std::string RedirectBody(std::string_view target, std::string_view status_text);

// Location for every method, Content-Type for GET and HEAD, the body for GET.
void CanonicalRedirect(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                       std::string_view target, int status);

// ---- The relative redirects ----

// The index page is only ever served under its directory's URL: a request path
// ending in "/index.html" is sent to kIndexPageTarget, judged on the bytes of
// the path before anything is opened.
inline constexpr std::string_view kIndexPageTarget = "./";
bool NamesIndexPage(std::string_view path);

// The text after the final "/" once all trailing slashes are removed; "/" when
// nothing is left.
std::string_view LastSegment(std::string_view path);

// A directory asked for without a trailing slash is sent to its last segment
// and "/"; a file asked for with one to "../" and its last segment.
std::string SlashRedirectTarget(std::string_view path, bool is_directory);

// `target` as decoded bytes with only "%", "#" and "?" escaped (as %25, %23 and
// %3F), then "?" and the raw query when that is not empty. Those three bytes
// would otherwise end the path or start an escape when a client resolves the
// reference; every other byte, space and UTF-8 included, stays raw.
std::string RelativeLocation(std::string_view target, std::string_view raw_query);

// 301 with the relative Location, no body of its own.
void RelativeRedirect(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                      std::string_view target);

}  // namespace dirserve::staticsite
