/*
 * Builds a run key by escaping each part so that the ":" joining them cannot be mistaken for one
 * inside either part.
 */
#include "utils/run_key.h"

namespace RunKey {

namespace {

// "%" is replaced first, so the "%" that each "%3A" brings in is not escaped again: "a:b%" becomes
// "a%3Ab%25". In the other order it would become "a%253Ab%25".
QString escaped(QString text) {
    return text.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char(':'), QLatin1String("%3A"));
}

} // namespace

QString of(const QString& projectPath, const QString& name) {
    return escaped(projectPath) + QLatin1Char(':') + escaped(name);
}

} // namespace RunKey
