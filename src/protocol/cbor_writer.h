#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

class QCborStreamWriter;

// A CBOR item as this application writes it. Every CBOR byte we produce (request envelopes and the bundle)
// follows the same rules: shortest heads for integers and lengths; definite-length UTF-8 texts and byte
// strings; arrays with fewer than 512 items and maps with fewer than 256 entries written with a definite
// length, larger ones with an indefinite length; map entries in insertion order, never sorted; no tags.
class CborItem {
public:
    using Array = std::vector<CborItem>;
    using Map = std::vector<std::pair<CborItem, CborItem>>;

    // At or above these counts a container is written with an indefinite length (start byte, items, break).
    static constexpr std::size_t indefiniteArrayItems = 512;
    static constexpr std::size_t indefiniteMapEntries = 256;

    CborItem(quint64 value);    // NOLINT(google-explicit-constructor)
    CborItem(int value);        // NOLINT(google-explicit-constructor): must be >= 0
    CborItem(QString text);     // NOLINT(google-explicit-constructor)
    CborItem(const char* text); // NOLINT(google-explicit-constructor)
    CborItem(QByteArray bytes); // NOLINT(google-explicit-constructor)
    CborItem(bool value);       // NOLINT(google-explicit-constructor)
    static CborItem array(Array items = {});
    static CborItem map(Map entries = {});

    // For array and map items: append an item / an entry.
    CborItem& append(CborItem item);
    CborItem& insert(CborItem key, CborItem value);

    [[nodiscard]] bool isMap() const;
    [[nodiscard]] const Map& entries() const;
    [[nodiscard]] const Array& items() const;

    // The head of an item of the given major type (2 bytes, 4 array, 5 map, ...) whose argument (a length or
    // a count) is `argument`, in the shortest form: what comes before a byte string's bytes when they are
    // written separately, piece by piece.
    [[nodiscard]] static QByteArray head(int majorType, quint64 argument);

    // The item's CBOR encoding by the rules above.
    [[nodiscard]] QByteArray encode() const;
    void encodeInto(QByteArray& out) const;

private:
    struct ArrayBox {
        Array items;
    };
    struct MapBox {
        Map entries;
    };
    std::variant<quint64, QString, QByteArray, bool, ArrayBox, MapBox> m_value;
    CborItem() = default;
    void writeTo(QCborStreamWriter& writer) const;
};
