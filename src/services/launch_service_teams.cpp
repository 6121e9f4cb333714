// Teams: the account's team list.

#include "base/app_config.h"
#include "protocol/envelope.h"
#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QCborArray>

namespace LaunchServiceDetail {

namespace {

// Names a CBOR value's type for the messages of TypeError; tags, undefined and simple values fall
// to the last case.
QString cborTypeName(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Integer:
        return QStringLiteral("integer");
    case QCborValue::ByteArray:
        return QStringLiteral("byte string");
    case QCborValue::String:
        return QStringLiteral("text string");
    case QCborValue::Array:
        return QStringLiteral("array");
    case QCborValue::Map:
        return QStringLiteral("map");
    case QCborValue::False:
    case QCborValue::True:
        return QStringLiteral("boolean");
    case QCborValue::Null:
        return QStringLiteral("null");
    case QCborValue::Double:
        return QStringLiteral("float");
    default:
        return QStringLiteral("other CBOR value");
    }
}

// A text field: absent gives nullopt, a text string its value, anything else fails.
std::optional<QString> optionalText(const QCborMap& map, qint64 key, const char* what) {
    const QCborValue value = map.value(key);
    // A missing key reads as undefined, so an absent field and one encoded as undefined both give
    // nullopt.
    if (value.isUndefined()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw TypeError(QStringLiteral("Expected a text string for %1 (key %2) but found %3")
                            .arg(QLatin1String(what))
                            .arg(key)
                            .arg(cborTypeName(value)));
    }
    return value.toString();
}

// The fields of a team list answer (run on a worker with the decoding).
TeamListResponse readTeams(const QCborMap& answer, const QString& defaultAdminUrl) {
    TeamListResponse response;
    // Key 6 absent falls back to the configured page; present but not text, it throws and fails
    // the whole list.
    response.adminUrl = optionalText(answer, 6, "the team management page").value_or(defaultAdminUrl);
    const QCborValue teams = answer.value(5);
    // A missing or non-array key 5 is not an error: the answer then has no teams.
    if (teams.isArray()) {
        const QCborArray items = teams.toArray();
        for (const QCborValue& item : items) {
            // Entries that are not maps are skipped silently.
            if (!item.isMap()) {
                continue;
            }
            const QCborMap team = item.toMap();
            // A non-text identifier throws, but a missing one becomes empty and the team is then
            // dropped. For example, [{1:"a",2:"A"}, 7, {2:"B"}] yields the single team "a".
            const QString id = optionalText(team, 1, "a team identifier").value_or(QString());
            std::optional<QString> name = optionalText(team, 2, "a team name");
            if (!id.isEmpty()) {
                response.teams.append(Team{id, std::move(name)});
            }
        }
    }
    return response;
}

} // namespace

QCoro::Task<TeamListResponse> listTeams(StatePtr state, QString baseUrl, QString apiKey) {
    ensureOpen(*state);
    // Carries no fields of its own, only the API key and no team.
    const QByteArray request = Envelope::encodeRequest({}, apiKey, std::nullopt);
    // fetchDocument throws on timeout, oversize, a status other than 200 or a network error, so
    // the await yields a whole answer.
    auto fetching = fetchDocument(state,
                                  {.method = "POST",
                                   .url = QUrl(baseUrl + QStringLiteral("/api/0/teams")),
                                   .headers = envelopeHeaders(),
                                   .body = request},
                                  state->limits.teamList, QStringLiteral("Team list"),
                                  QStringLiteral("List teams failed: "));
    QByteArray answer = (co_await std::move(fetching)).body;
    auto decoding = AsyncUtils::runInWorker(
        [body = std::move(answer), limit = state->limits.documentBytes, adminUrl = AppConfig::adminUrl()]() {
            return readTeams(Envelope::decodeAnswer(body, limit), adminUrl);
        });
    co_return co_await std::move(decoding);
}

} // namespace LaunchServiceDetail
