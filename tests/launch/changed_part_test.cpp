// A part that changes on disk between the bundle and its upload fails the launch when its chunk is due,
// whether that is the first chunk or one read ahead while earlier ones travel: the chunks before it are
// accepted, nothing of it or after it reaches the service.

#include "launch_test_support.h"

namespace {

constexpr qsizetype mib = 1024 * 1024;
const QString uploadingParts = QStringLiteral("Uploading missing parts");

} // namespace

TEST_F(LaunchTest, APartChangedAfterTheBundleFailsTheUploadWhenItsChunkIsDue) {
    struct Case {
        const char* name;
        const char* file;         // the part that changes once the upload step starts
        bool sameSize;            // new contents of the same size (only the hash tells), or one byte more
        qsizetype chunksAccepted; // chunks the service took before the failure
    };
    // The chunks: six alone (6 + 5 > 10), five with four, three alone (9 + 3 > 10).
    const QList<Case> cases = {
        {"first chunk, same size", "six.bin", true, 0},
        {"second chunk, grown", "four.bin", false, 1},
        {"third chunk, same size", "three.bin", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.first()) {
            TearDown(); // a service of its own for each case
            SetUp();
        }
        const QString folder = QStringLiteral("site%1").arg(&c - cases.data());
        const QString publicFolder = folder + QStringLiteral("/public/");
        for (const auto& [name, size] :
             {std::pair{"six.bin", 6}, {"five.bin", 5}, {"four.bin", 4}, {"three.bin", 3}}) {
            home.writeFile(publicFolder + QLatin1String(name), randomBytes(size * mib));
        }
        const Project project = makeProject(folder, QStringLiteral(R"("directory": "public", )"));
        const QString changed = path(publicFolder + QLatin1String(c.file));
        bool rewritten = false;
        const auto change = [&](const LaunchStep& step) {
            if (step.title != uploadingParts || rewritten) {
                return;
            }
            rewritten = true;
            const qint64 size = QFileInfo(changed).size();
            home.writeFile(publicFolder + QLatin1String(c.file), randomBytes(c.sameSize ? size : size + 1));
        };

        LaunchRecord record;
        EXPECT_FALSE(launch(project, record, {}, change).success);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(record.last().title, uploadingParts);
        EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
        EXPECT_EQ(record.last().message,
                  QStringLiteral("Exception: File changed since the bundle was made: ") +
                      QDir::toNativeSeparators(changed));
        EXPECT_EQ(server->requests(QStringLiteral("/api/0/missing")).size(), c.chunksAccepted);
        EXPECT_EQ(server->violations(), QStringList());
    }
}
