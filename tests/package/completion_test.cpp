// The bash completion of master-vorn-cli, run in a real bash: it is registered for the program, and offers
// commands, options, folders and the launch targets of the project folder typed before.

#include "program_run.h"
#include "support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The path is joined at compile time from the VORN_SOURCE_DIR macro.
const QString script = QStringLiteral(VORN_SOURCE_DIR "/resources/completion/master-vorn-cli.bash");

// Runs `commands` in a bash without start-up files that has sourced the completion.
ProgramRun inBash(const QString& commands, const QString& workingDirectory = {}) {
    // With bash -c, the word after the command becomes $0 and the script becomes $1, which the
    // command sources. --norc and --noprofile keep the user's own start-up files out.
    return runProgram(QStringLiteral("bash"),
                      {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                       QStringLiteral("source \"$1\" && ") + commands, QStringLiteral("bash"), script},
                      workingDirectory);
}

TEST(CompletionTest, IsRegisteredForThePublisher) {
    const ProgramRun registered = inBash(QStringLiteral("complete -p master-vorn-cli"));
    ASSERT_EQ(registered.exitCode, 0) << registered.describe();
    // The registration must name _master_vorn_cli, the function the position tests call directly.
    EXPECT_EQ(registered.out.trimmed(), QStringLiteral("complete -F _master_vorn_cli master-vorn-cli"));
}

struct CompletionCase {
    const char* name;
    QStringList words; // after the program's name; the last one is being completed
    QStringList offered;
};

// Failure messages print only the case name instead of the whole structure.
void PrintTo(const CompletionCase& completion, std::ostream* out) {
    *out << completion.name;
}

class CompletionCaseTest : public ::testing::TestWithParam<CompletionCase> {
protected:
    // Each case gets a fresh TempHome, so the folders written below never leak between cases.
    TempHome home;
};

TEST_P(CompletionCaseTest, OffersWhatFitsThePosition) {
    // Three sites, one with a space in its name, which the completion must offer escaped.
    home.writeFile(QStringLiteral("blog/package.json"),
                   R"({"name": "blog", "vorn": {"sites": {"production": {"domain": "blog.example"},
                       "staging": {"domain": "staging.blog.example"}, "my site": {}}}})");
    // photos has no package.json, so it is offered as a folder but has no sites. notes.txt is a
    // file, so it is never offered.
    home.writeFile(QStringLiteral("photos/index.html"), "<h1>photos</h1>");
    home.writeFile(QStringLiteral("notes.txt"), "not a folder");

    // Bash's own calling convention: COMP_WORDS and COMP_CWORD set, then the function called with the
    // program's name, the word being completed and the one before it.
    const QStringList words = QStringList{QStringLiteral("master-vorn-cli")} + GetParam().words;
    // Each word is single-quoted, and every ' inside it becomes '\''. For example, it's becomes
    // 'it'\''s'.
    QString quoted;
    for (const QString& word : words) {
        quoted += QStringLiteral(" '") + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                  QLatin1Char('\'');
    }
    // COMP_CWORD is the index of the last word. For launch, blog and "" plus the program's name,
    // that is 4 - 1 = 3.
    const ProgramRun completion =
        inBash(QStringLiteral(
                   "COMP_WORDS=(%1); COMP_CWORD=%2; "
                   "_master_vorn_cli \"$CLI\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
                   "printf '%s\\n' \"${COMPREPLY[@]}\"")
                   .arg(quoted)
                   .arg(words.size() - 1)
                   .replace(QStringLiteral("$CLI"), QStringLiteral(VORN_CLI_PATH)),
               home.path());
    ASSERT_EQ(completion.exitCode, 0) << completion.describe();
    // With an empty COMPREPLY, printf still prints one empty line, and SkipEmptyParts turns that
    // into an empty list.
    QStringList offered = completion.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Both lists are sorted, so only the set of offers is compared, not their order.
    offered.sort();
    QStringList expected = GetParam().offered;
    expected.sort();
    EXPECT_EQ(offered, expected) << completion.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CompletionCaseTest,
    ::testing::Values(
        CompletionCase{"Commands",
                       {""},
                       {"launch", "history", "rollback", "bundle", "request-key", "--help", "--version"}},
        CompletionCase{"CommandByPrefix", {"ro"}, {"rollback"}},
        CompletionCase{"FoldersOnlyForLaunch", {"launch", ""}, {"blog", "photos"}},
        CompletionCase{"FoldersByPrefix", {"bundle", "ph"}, {"photos"}},
        CompletionCase{"SitesOfTheFolder", {"launch", "blog", ""}, {"production", "staging", "my\\ site"}},
        CompletionCase{"SitesByPrefix", {"history", "blog", "st"}, {"staging"}},
        CompletionCase{"SitesAfterTeam", {"launch", "--team", "t1", "blog", "p"}, {"production"}},
        CompletionCase{"SitesOfAFolderTypedWithDotSlash", {"rollback", "./blog/", "pro"}, {"production"}},
        CompletionCase{"NoSitesWithoutPackageJson", {"launch", "photos", ""}, {}},
        CompletionCase{"NoSitesForAMissingFolder", {"launch", "nowhere", ""}, {}},
        CompletionCase{"NothingForTheTeamId", {"launch", "blog", "production", "--team", ""}, {}},
        CompletionCase{
            "LaunchOptions", {"launch", "blog", "production", "--"}, {"--team", "--dry-run", "--help"}},
        CompletionCase{"HistoryOptions", {"history", "blog", "production", "--j"}, {"--json"}},
        CompletionCase{"NothingAfterBundlesFolder", {"bundle", "blog", ""}, {}},
        CompletionCase{"NothingForARollbackId", {"rollback", "blog", "production", ""}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
