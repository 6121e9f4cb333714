// The manual pages say what the programs do: their synopses and options are the ones --help prints, every
// MASTER_VORN_* variable the sources read is described, and the publisher's exit codes are the ones it uses.

#include "cli/commands.h"
#include "program_run.h"
#include "support/temp_home.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <gtest/gtest.h>

namespace {

const QString sourceDir = QStringLiteral(VORN_SOURCE_DIR);

// A manual page rendered as plain text, by section ("SYNOPSIS" → its lines, indentation removed).
QMap<QString, QStringList> renderedSections(const QString& page) {
    // Wide lines and no hyphenation: a synopsis stays on one line, a name stays whole.
    const ProgramRun rendered =
        runProgram(QStringLiteral("groff"),
                   {QStringLiteral("-man"), QStringLiteral("-Tascii"), QStringLiteral("-P-cbou"),
                    QStringLiteral("-rLL=300n"), QStringLiteral("-rHY=0"), QStringLiteral("-ww"),
                    sourceDir + QStringLiteral("/docs/man/") + page});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.describe();
    EXPECT_TRUE(rendered.err.isEmpty()) << "groff warns about " << page.toStdString() << ":\n"
                                        << rendered.err.toStdString();
    QMap<QString, QStringList> sections;
    QString current;
    for (const QString& line : rendered.out.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            current = line.trimmed();
        } else if (!line.trimmed().isEmpty()) {
            sections[current].append(line.simplified());
        }
    }
    return sections;
}

// What a pattern finds in a text (its first capture where it has one).
QSet<QString> found(const QRegularExpression& pattern, const QString& text) {
    QSet<QString> matches;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
        matches.insert(match.captured(pattern.captureCount() > 0 ? 1 : 0));
    }
    return matches;
}

// The long options a text names; the short ones are aliases that the pages give beside them.
const QRegularExpression longOption(QStringLiteral(R"((?<![\w-])--[a-z][a-z-]*)"));
const QRegularExpression variable(QStringLiteral(R"(MASTER_VORN_[A-Z0-9_]+)"));

// The variables the sources under src/ read: those of the publisher's own folder (src/cli) or the others.
QSet<QString> variablesRead(bool inPublisher) {
    static const QRegularExpression read(
        QStringLiteral(R"re((?:qEnvironmentVariable|qgetenv|setting)\(\s*"(MASTER_VORN_[A-Z0-9_]+)")re"));
    const QString publisherFolder = sourceDir + QStringLiteral("/src/cli/");
    QSet<QString> variables;
    QDirIterator files(sourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.fileName().startsWith(publisherFolder) != inPublisher) {
            continue;
        }
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        variables.unite(found(read, QString::fromUtf8(file.readAll())));
    }
    return variables;
}

struct ProgramPage {
    const char* program;
    const char* page;
};

void PrintTo(const ProgramPage& programPage, std::ostream* out) {
    *out << programPage.page;
}

class ManualPageTest : public ::testing::TestWithParam<ProgramPage> {
protected:
    TempHome home; // the publisher reads its preferences before it reads its arguments
};

TEST_P(ManualPageTest, SynopsisAndOptionsAreTheOnesHelpPrints) {
    const ProgramRun help = runProgram(QString::fromUtf8(GetParam().program), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.describe();
    const QString name = QFileInfo(QString::fromUtf8(GetParam().program)).fileName();
    QStringList helpSynopses;
    for (const QString& line : help.out.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(name + QLatin1Char(' '))) {
            helpSynopses.append(line.simplified());
        }
    }
    ASSERT_FALSE(helpSynopses.isEmpty()) << help.describe();

    const QMap<QString, QStringList> page = renderedSections(QString::fromUtf8(GetParam().page));
    QStringList pageSynopses = page.value(QStringLiteral("SYNOPSIS"));
    std::sort(helpSynopses.begin(), helpSynopses.end());
    std::sort(pageSynopses.begin(), pageSynopses.end());
    EXPECT_EQ(pageSynopses, helpSynopses);

    EXPECT_EQ(found(longOption, page.value(QStringLiteral("OPTIONS")).join(QLatin1Char(' '))),
              found(longOption, help.out));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ManualPageTest,
                         ::testing::Values(ProgramPage{VORN_APP_PATH, "master-vorn.1"},
                                           ProgramPage{VORN_CLI_PATH, "master-vorn-cli.1"}),
                         [](const auto& info) {
                             return QString::fromUtf8(info.param.page)
                                 .section(QLatin1Char('.'), 0, 0)
                                 .remove(QLatin1Char('-'))
                                 .toStdString();
                         });

TEST(ManualPages, DescribeEveryVariableTheProgramsRead) {
    const auto described = [](const char* page) {
        return found(variable, renderedSections(QString::fromLatin1(page))
                                   .value(QStringLiteral("ENVIRONMENT"))
                                   .join(QLatin1Char(' ')));
    };
    const QSet<QString> appPage = described("master-vorn.1");
    const QSet<QString> cliPage = described("master-vorn-cli.1");
    const QSet<QString> readByLibrary = variablesRead(false);
    const QSet<QString> readByPublisher = variablesRead(true);
    ASSERT_FALSE(readByLibrary.isEmpty());
    ASSERT_FALSE(readByPublisher.isEmpty());

    // The app is the library: its page names every setting and no other. The publisher's page names its own
    // variables, and only ones that something reads.
    EXPECT_EQ(appPage, readByLibrary);
    EXPECT_EQ(QSet<QString>(readByPublisher).subtract(cliPage), QSet<QString>());
    EXPECT_EQ(QSet<QString>(cliPage).subtract(readByLibrary + readByPublisher), QSet<QString>());
}

TEST(ManualPages, PublisherExitCodesAreTheOnesItUses) {
    QSet<int> documented;
    for (const QString& line :
         renderedSections(QStringLiteral("master-vorn-cli.1")).value(QStringLiteral("EXIT STATUS"))) {
        bool isNumber = false;
        const int code = line.section(QLatin1Char(' '), 0, 0).toInt(&isNumber);
        if (isNumber) {
            documented.insert(code);
        }
    }
    EXPECT_EQ(documented,
              (QSet<int>{CliCommands::exitSuccess, CliCommands::exitFailure, CliCommands::exitUsage,
                         CliCommands::exitInterrupted, CliCommands::exitCodeForSignal(SIGHUP),
                         CliCommands::exitCodeForSignal(SIGTERM)}));
}

} // namespace
