/*
 * Builds CBOR items in memory and encodes them. Each item is one variant value: an unsigned
 * integer, a text string, a byte string, a boolean, or an array or map of further items.
 * Constructors cover the scalars, and the `array` and `map` factories create containers that
 * `append` and `insert` then grow. `encode` and `encodeInto` hand the tree to a
 * `QCborStreamWriter` through `writeTo`, which recurses into children. `head` builds a single item
 * head by hand, for callers that write a byte string's bytes separately.
 */
#include "protocol/cbor_writer.h"

#include <QBuffer>
#include <QCborStreamWriter>
#include <stdexcept>

namespace {

// Merges several lambdas into one callable, so `std::visit` in `writeTo` can choose a branch by
// the variant's type.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

CborItem::CborItem(quint64 value)
    : m_value(value) {}

CborItem::CborItem(int value)
    : m_value(quint64(0)) {
    // The value is checked before it is stored: `CborItem(5)` holds 5 as `quint64`, and
    // `CborItem(-1)` throws without producing an item.
    if (value < 0) {
        // Nothing in the protocol is a negative number; writing one as unsigned would send a wrong value.
        throw std::invalid_argument("CborItem: negative integers are not written");
    }
    m_value = quint64(value);
}

CborItem::CborItem(QString text)
    : m_value(std::move(text)) {}

// A string literal becomes a UTF-8 text string, not a byte string.
CborItem::CborItem(const char* text)
    : m_value(QString::fromUtf8(text)) {}

CborItem::CborItem(QByteArray bytes)
    : m_value(std::move(bytes)) {}

CborItem::CborItem(bool value)
    : m_value(value) {}

CborItem CborItem::array(Array items) {
    // The default constructor is private, so a container can only come from these factories; the
    // variant briefly holds `quint64` 0 before the box replaces it.
    CborItem item;
    item.m_value = ArrayBox{std::move(items)};
    return item;
}

CborItem CborItem::map(Map entries) {
    CborItem item;
    item.m_value = MapBox{std::move(entries)};
    return item;
}

CborItem& CborItem::append(CborItem item) {
    // Works only on arrays and throws `logic_error` otherwise; it returns `*this` so that calls
    // can be chained.
    auto* box = std::get_if<ArrayBox>(&m_value);
    if (box == nullptr) {
        throw std::logic_error("CborItem::append on an item that is not an array");
    }
    box->items.push_back(std::move(item));
    return *this;
}

CborItem& CborItem::insert(CborItem key, CborItem value) {
    auto* box = std::get_if<MapBox>(&m_value);
    if (box == nullptr) {
        throw std::logic_error("CborItem::insert on an item that is not a map");
    }
    // No existing key is looked up, so a repeated key is kept and written twice, in insertion
    // order.
    box->entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

bool CborItem::isMap() const {
    return std::holds_alternative<MapBox>(m_value);
}

const CborItem::Map& CborItem::entries() const {
    const auto* box = std::get_if<MapBox>(&m_value);
    if (box == nullptr) {
        throw std::logic_error("CborItem::entries on an item that is not a map");
    }
    return box->entries;
}

const CborItem::Array& CborItem::items() const {
    const auto* box = std::get_if<ArrayBox>(&m_value);
    if (box == nullptr) {
        throw std::logic_error("CborItem::items on an item that is not an array");
    }
    return box->items;
}

QByteArray CborItem::head(int majorType, quint64 argument) {
    QByteArray out;
    // The major type goes in the top three bits of the first byte; the low five bits hold the
    // argument or say how many bytes follow.
    const auto major = static_cast<char>(majorType << 5);
    const auto append = [&out](quint64 value, int bytes) {
        // Writes the most significant byte first (big-endian). For example, value 300 with 2 bytes
        // appends 0x01 then 0x2C.
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
            out.append(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    // For example, `head(2, 300)`: 300 is above 0xFF but within 0xFFFF, so the first byte is
    // 0x40|25 = 0x59, followed by 0x01 0x2C. `head(2, 10)` is the single byte 0x4A.
    if (argument < 24) {
        out.append(static_cast<char>(major | static_cast<char>(argument)));
    } else if (argument <= 0xFF) {
        out.append(static_cast<char>(major | 24));
        append(argument, 1);
    } else if (argument <= 0xFFFF) {
        out.append(static_cast<char>(major | 25));
        append(argument, 2);
    } else if (argument <= 0xFFFFFFFFULL) {
        out.append(static_cast<char>(major | 26));
        append(argument, 4);
    } else {
        out.append(static_cast<char>(major | 27));
        append(argument, 8);
    }
    return out;
}

QByteArray CborItem::encode() const {
    QByteArray out;
    encodeInto(out);
    return out;
}

void CborItem::encodeInto(QByteArray& out) const {
    // QCborStreamWriter(QByteArray*) would overwrite the array from its start; we append.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    // The writer goes through the buffer, so every byte lands after whatever `out` already held.
    QCborStreamWriter writer(&buffer);
    writeTo(writer);
}

// QCborStreamWriter already writes the shortest head for every integer and length and definite-length
// strings, and writes no tags unless asked; the container lengths are our choice.
void CborItem::writeTo(QCborStreamWriter& writer) const {
    std::visit(Overloaded{
                   [&](quint64 value) { writer.append(value); },
                   [&](const QString& text) { writer.append(text); },
                   [&](const QByteArray& bytes) { writer.append(bytes); },
                   [&](bool value) { writer.append(value); },
                   [&](const ArrayBox& box) {
                       // An array of 511 items is written with a counted start; one of 512 items
                       // gets an open start, and `endArray` then writes the break byte.
                       const bool definite = box.items.size() < indefiniteArrayItems;
                       if (definite) {
                           writer.startArray(box.items.size());
                       } else {
                           writer.startArray();
                       }
                       for (const CborItem& child : box.items) {
                           child.writeTo(writer);
                       }
                       // `endArray` closes both forms; only the open form puts a byte on the wire
                       // here.
                       writer.endArray();
                   },
                   [&](const MapBox& box) {
                       // The threshold is 256 here: a map of 255 entries is counted, one of 256 is
                       // open-ended.
                       const bool definite = box.entries.size() < indefiniteMapEntries;
                       if (definite) {
                           writer.startMap(box.entries.size());
                       } else {
                           writer.startMap();
                       }
                       // Each key is written just before its value, in stored order, and
                       // duplicates are kept.
                       for (const auto& [key, value] : box.entries) {
                           key.writeTo(writer);
                           value.writeTo(writer);
                       }
                       writer.endMap();
                   },
               },
               m_value);
}
