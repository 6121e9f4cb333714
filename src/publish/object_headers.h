#pragma once

#include <QByteArray>
#include <QString>

// The headers an object of a published site is stored with, which a bucket serves back to visitors as they
// are: its media type, from the file name's extension, and how long browsers and CDNs may keep it.
namespace ObjectHeaders {

// "text/html; charset=utf-8" for "index.html", "application/octet-stream" for an extension not known. A
// fixed table rather than the system's MIME database: the same site must get the same types from every
// machine that launches it.
[[nodiscard]] QByteArray contentType(const QString& path);

// HTML must show a new launch at once: "no-cache" (kept, but checked again on every use). A file whose name
// carries a content hash ("app.3f9a1c2e.js", "index-DiwrgTda.css") never changes under that name: kept a
// year. Anything else: five minutes, so that a changed stylesheet or image appears soon.
[[nodiscard]] QByteArray cacheControl(const QString& path);

// Whether the file name holds a content hash, as bundlers write them: a part of at least 8 letters, digits,
// '_' or '-' after a '.' or '-', just before the extension, with letters and digits or both cases in it (a
// word such as "database" or a date such as "20240101" is not a hash).
[[nodiscard]] bool isHashedName(const QString& path);

} // namespace ObjectHeaders
