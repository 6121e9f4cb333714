// The streamed body of a parts upload: the same bytes on the wire as the envelope built in memory.

#include "protocol/bundle.h"
#include "protocol/envelope.h"
#include "protocol/parts_request.h"
#include "support/fake_hosting_service.h"
#include "support/seeded_bytes.h"
#include "support/temp_home.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

TEST(Gzip, TheStreamDoesNotDependOnHowItIsWritten) {
    // Compressible and incompressible stretches, so deflate changes block types on the way.
    const QByteArray data =
        QByteArray("<p>page</p>\n").repeated(40000) + seededBytes(200000, 7) + QByteArray(150000, 'z');
    // What one write of the whole input gives; it must inflate to the input.
    const QByteArray reference = Envelope::gzip(data);
    QString error;
    EXPECT_EQ(FakeHostingService::gunzip(reference, &error), data) << error.toStdString();
    QRandomGenerator splits(11);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QByteArray streamed;
        Envelope::GzipWriter writer(
            [&streamed](const char* bytes, qsizetype size) { streamed.append(bytes, size); });
        qsizetype at = 0;
        while (at < data.size()) {
            // Pieces from one byte to a few hundred KiB.
            const qsizetype piece =
                std::min<qsizetype>(data.size() - at, 1 + splits.bounded(round == 0 ? 3 : 300000));
            writer.write(data.constData() + at, piece);
            at += piece;
        }
        writer.finish();
        EXPECT_EQ(streamed, reference);
    }
}

TEST(PartsRequest, StreamsTheSameBytesAsTheEnvelopeInMemory) {
    TempHome home;
    struct Case {
        const char* name;
        QList<qsizetype> sizes;
        std::optional<QString> team;
    };
    const QList<Case> cases = {
        {"an empty part, a small one, one larger than a read", {0, 5, 3 * 1024 * 1024 + 17}, std::nullopt},
        {"with a team", {100, 200}, QStringLiteral("team-1")},
        {"an empty team is left out", {10}, QString()},
        {"512 parts: an indefinite array", QList<qsizetype>(512, 24), QStringLiteral("t")},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PartsRequest::Part> parts;
        CborItem::Array contents;
        for (qsizetype size : c.sizes) {
            const QByteArray content = seededBytes(size, quint32(++fileNumber));
            const QString path = home.writeFile(QStringLiteral("parts/%1").arg(fileNumber), content);
            parts.append({BundleBuilder::hashText(BundleBuilder::blake3(content)), {path, size}});
            contents.emplace_back(content);
        }
        CborItem::Map fields;
        fields.emplace_back(5, QStringLiteral("site.example"));
        fields.emplace_back(7, CborItem::array(std::move(contents)));
        CborItem envelope = CborItem::map(std::move(fields));
        envelope.insert(1, QStringLiteral("key-1"));
        if (c.team && !c.team->isEmpty()) {
            envelope.insert(2, *c.team);
        }

        QByteArray streamed;
        PartsRequest::write(QStringLiteral("site.example"), parts, QStringLiteral("key-1"), c.team,
                            [&streamed](const char* bytes, qsizetype size) { streamed.append(bytes, size); });
        EXPECT_EQ(streamed, Envelope::gzip(envelope.encode()));
        QString error;
        EXPECT_EQ(FakeHostingService::gunzip(streamed, &error), envelope.encode()) << error.toStdString();
    }
}
