// The Debian package, built by CPack from the build this test belongs to: its name, its contents, its
// dependencies read from the binaries, both programs run from an unpacked copy, and Debian's and the
// freedesktop validators on it.

#include "program_run.h"
#include "support/temp_home.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString version = QStringLiteral(VORN_VERSION);
const QString appId = QStringLiteral(VORN_APP_ID);

// Building the package takes a while: one test builds it once and checks it step by step.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty()) {
            GTEST_SKIP() << "dpkg-deb is missing: no Debian package can be built here";
        }
        ASSERT_TRUE(workDir.isValid());
        // CPack stages and writes into a folder of its own: the build folder is left as it was.
        const ProgramRun built =
            runProgram(QStringLiteral("cpack"),
                       {QStringLiteral("--config"), QStringLiteral(VORN_BUILD_DIR "/CPackConfig.cmake"),
                        QStringLiteral("-B"), workDir.path()},
                       workDir.path(), programEnvironment(), 300000);
        ASSERT_EQ(built.exitCode, 0) << built.describe();
        const QStringList debs = QDir(workDir.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << built.describe();
        deb = workDir.filePath(debs.front());
    }

    ProgramRun tool(const QString& program, const QStringList& arguments) const {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            ADD_FAILURE() << program.toStdString() << " is missing (scripts/setup installs it)";
            return {};
        }
        return runProgram(program, arguments, workDir.path());
    }

    ProgramRun debField(const QString& field) {
        return tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, field});
    }

    // The package unpacked into a temporary root, once.
    QString root() {
        const QString path = workDir.filePath(QStringLiteral("root"));
        if (!QDir(path).exists()) {
            const ProgramRun extracted = tool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, path});
            EXPECT_EQ(extracted.exitCode, 0) << extracted.describe();
        }
        return path;
    }

public:
    // The steps, in the order the test takes them.
    void checkName();
    void checkContents();
    void checkDependencies();
    void checkProgramsRun();
    void checkDesktopFiles();
    void checkLintian();

protected:
    TempHome home; // the programs run from the package read their preferences
    QTemporaryDir workDir;
    QString deb;
};

// Is named after package version and architecture.
void PackageTest::checkName() {
    const ProgramRun architecture = tool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    ASSERT_EQ(architecture.exitCode, 0) << architecture.describe();
    EXPECT_EQ(QFileInfo(deb).fileName(),
              QStringLiteral("master-vorn_%1_%2.deb").arg(version, architecture.out.trimmed()));
    EXPECT_EQ(debField(QStringLiteral("Version")).out.trimmed(), version);
}

// Holds the programs and everything desktops and shells look for.
void PackageTest::checkContents() {
    const ProgramRun listing = tool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(listing.exitCode, 0) << listing.describe();
    QStringList expected = {
        QStringLiteral("./usr/bin/master-vorn"),
        QStringLiteral("./usr/bin/master-vorn-cli"),
        QStringLiteral("./usr/libexec/master-vorn/master-vorn-task-supervisor"),
        QStringLiteral("./usr/share/applications/%1.desktop").arg(appId),
        QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(appId),
        QStringLiteral("./usr/share/icons/hicolor/scalable/apps/master-vorn.svg"),
        QStringLiteral("./usr/share/man/man1/master-vorn.1.gz"),
        QStringLiteral("./usr/share/man/man1/master-vorn-cli.1.gz"),
        QStringLiteral("./usr/share/bash-completion/completions/master-vorn-cli"),
        QStringLiteral("./usr/share/doc/master-vorn/copyright"),
        QStringLiteral("./usr/share/doc/master-vorn/changelog.gz"),
    };
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        expected.append(QStringLiteral("./usr/share/icons/hicolor/%1x%1/apps/master-vorn.png").arg(size));
    }
    QStringList listed;
    for (const QString& line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "-rwxr-xr-x root/root  123 2026-12-17 00:00 ./usr/bin/master-vorn"
        listed.append(line.section(QLatin1Char(' '), -1));
    }
    for (const QString& path : expected) {
        EXPECT_TRUE(listed.contains(path)) << path.toStdString() << " missing from\n"
                                           << listing.out.toStdString();
    }
}

// Depends on what the binaries link against.
void PackageTest::checkDependencies() {
    // dpkg-shlibdeps names the packages of the shared libraries the binaries need: the C library and Qt.
    const QString depends = debField(QStringLiteral("Depends")).out;
    for (const char* library :
         {"libc6", "libqt6core6", "libqt6widgets6", "libqt6network6", "libquazip1-qt6"}) {
        EXPECT_TRUE(depends.contains(QString::fromLatin1(library)))
            << library << " not in: " << depends.toStdString();
    }
}

// Both programs run from the unpacked package without a display.
void PackageTest::checkProgramsRun() {
    for (const char* program : {"master-vorn", "master-vorn-cli"}) {
        const ProgramRun run = runProgram(root() + QStringLiteral("/usr/bin/") + QString::fromLatin1(program),
                                          {QStringLiteral("--version")});
        EXPECT_EQ(run.exitCode, 0) << program << ": " << run.describe();
        EXPECT_EQ(run.out.trimmed(), QString::fromLatin1(program) + QLatin1Char(' ') + version)
            << run.describe();
    }
}

// Desktop entry and metadata validate.
void PackageTest::checkDesktopFiles() {
    const ProgramRun desktop =
        tool(QStringLiteral("desktop-file-validate"),
             {root() + QStringLiteral("/usr/share/applications/%1.desktop").arg(appId)});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.describe();
    EXPECT_FALSE(desktop.out.contains(QStringLiteral("error"))) << desktop.describe();

    const ProgramRun metadata =
        tool(QStringLiteral("appstreamcli"),
             {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"),
              root() + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId)});
    EXPECT_EQ(metadata.exitCode, 0) << metadata.describe();
}

// Lintian finds no error.
void PackageTest::checkLintian() {
    // Errors fail the run (lintian's own default); warnings are printed for whoever reads the log.
    const ProgramRun lint =
        tool(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), deb});
    EXPECT_EQ(lint.exitCode, 0) << lint.describe();
    EXPECT_FALSE(lint.out.contains(QStringLiteral("\nE: ")) || lint.out.startsWith(QStringLiteral("E: ")))
        << lint.describe();
    std::printf("%s", lint.out.toLocal8Bit().constData());
}

TEST_F(PackageTest, BuildsListsUnpacksRunsAndValidates) {
    for (const auto& [step, check] : std::initializer_list<std::pair<const char*, void (PackageTest::*)()>>{
             {"name", &PackageTest::checkName},
             {"contents", &PackageTest::checkContents},
             {"dependencies", &PackageTest::checkDependencies},
             {"programs", &PackageTest::checkProgramsRun},
             {"desktop entry and metadata", &PackageTest::checkDesktopFiles},
             {"lintian", &PackageTest::checkLintian}}) {
        SCOPED_TRACE(step);
        (this->*check)();
    }
}

} // namespace
